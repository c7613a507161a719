// Shared by the user, group and group cache tests: a fresh installation per
// test with an empty catalog and group cache, data files written as text,
// and records saved through a store.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_cache.h"
#include "records/process_state_test_support.h"
#include "store/data_object.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"

namespace tlv::users_test {

// The lines, each ended with CR LF as the data file writer ends them.
inline std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

class UsersTest : public store_test::StoreTest {
 protected:

  // The request's language, as start-up sets it.
  static void set_request_language(const char* language) {
    ASSERT_EQ(app_load_config(), 0);
    ASSERT_EQ(app_load_user_context("", language), 0);
  }

  // Loads catalog lines ("key text") into the process's catalog.
  void load_catalog(std::string_view lines) {
    const std::string path = base_ + "/catalog";
    std::ofstream(path, std::ios::binary) << lines;
    ASSERT_EQ(message_catalog().load_file(path), 0);
  }

  // Writes the object as record `id`, the only record of its new file.
  static int save_new(DataObject& object, int id) {
    DataStore store;
    object.set_id(id);
    if (int rc = store.open_update_or_create(object); rc != 0) return rc;
    return store.append_record(object, id);
  }
  // Rewrites record `id` of the object's file in place.
  static int save(DataObject& object, int id) {
    DataStore store;
    return store.update(object, id);
  }
};

}  // namespace tlv::users_test
