// Shared by the form part tests: a fresh installation per test with a small
// catalog of the date formats and labels the parts use, the part file's
// bytes, and a part written through a store and loaded back.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cgi/response.h"
#include "forms/form_part.h"
#include "forms/process_state_test_support.h"
#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/catalog_test_support.h"
#include "store/data_store.h"

namespace tlv::forms_test {

// The text with every LF as CR LF, the line end of a written data file.
inline std::string crlf(std::string_view lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline constexpr char kCatalog[] =
    "comtimeymd           %Y年%m月%d日\r\n"
    "comxtimesymd         %y/%m/%d\r\n"
    "comtimeym            %Y年%m月\r\n"
    "formtimesym          %y/%m\r\n"
    "formtimeyd           %Y年 %d日\r\n"
    "formtimesyd          %y/ %d\r\n"
    "comtimemd            %m月%d日\r\n"
    "comtimeyear          %Y年\r\n"
    "formtimesyear        %y年\r\n"
    "comtimemonth         %m月\r\n"
    "comtimeday           %d日\r\n"
    "comxyear             年\r\n"
    "comxmonth            月\r\n"
    "comxday              日\r\n"
    "comxnoselectmonth    --\r\n"
    "comxnoselectday      --\r\n";

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(install_.ok());
    app_set_directories(install_.base());
    install_.write_catalog("com", kCatalog);
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
  }

  std::string data(const std::string& rel) const { return install_.base() + "/data/" + rel; }
  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(data(rel)).parent_path());
    std::ofstream(data(rel), std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) const {
    return platform_test::file_bytes(data(rel));
  }
  std::string parts_file() const { return get("tmp/formparts"); }

  // Adds the part as a new record of the part file; its code.
  static int insert(FormPart& part) {
    DataStore store;
    return store.insert(part);
  }
  // Rewrites record `id` of the part file from the part, in place.
  static int update(FormPart& part, int id) {
    DataStore store;
    return store.update(part, id);
  }

  testsupport::TestInstallation install_;
};

}  // namespace tlv::forms_test
