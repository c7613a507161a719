// Test support for the menu, link and access-rights records: a fresh data
// directory per test, record texts in the data file format, and a catalog.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "records/catalog.h"
#include "records/process_state_test_support.h"
#include "store/data_object.h"
#include "store/store_fixture_test_support.h"

namespace tlv::menu_test {

// One record: "object <id>", key=value lines, then named sub-objects.
inline std::string record(const std::string& id, std::initializer_list<std::pair<std::string, std::string>> fields,
                          std::initializer_list<std::pair<std::string, std::initializer_list<std::string>>> subs = {}) {
  std::string out = "object " + id + "\r\n";
  for (const auto& [k, v] : fields) out += k + "=" + v + "\r\n";
  for (const auto& [name, items] : subs) {
    out += "object " + name + "\r\n";
    for (const std::string& item : items) out += "_item=" + item + "\r\n";
    out += "end\r\n";
  }
  return out + "end\r\n";
}

// An index record: optional "_lastid", then one "_item" per id.
inline std::string index(std::initializer_list<int> ids, int lastid = -1) {
  std::string out = "object 1\r\n";
  if (lastid >= 0) out += "_lastid=" + std::to_string(lastid) + "\r\n";
  for (int id : ids) out += "_item=" + std::to_string(id) + "\r\n";
  return out + "end\r\n";
}

// The object's path, or its code as text.
inline std::string path_of(const DataObject& object) {
  std::string p;
  int rc = object.path(p);
  return rc == 0 ? p : std::to_string(rc);
}

class MenuTest : public store_test::StoreTest {
 protected:
  // Installs a common catalog "com" with the given key and text lines.
  void install_catalog(const std::string& lines) {
    store_test::fs::create_directories(base_ + "/local.jp");
    std::ofstream(base_ + "/local.jp/com", std::ios::binary) << lines;
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }
};

}  // namespace tlv::menu_test
