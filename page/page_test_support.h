// Shared by the page tests: a fresh installation (data, templates and the
// common catalog) per test, the request context as start-up leaves it, a
// logged-in user on demand, and the captured page output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/office_record.h"
#include "records/user_preferences.h"
#include "store/install_paths.h"
#include "store/store_fixture_test_support.h"
#include "store/trace_log.h"

namespace tlv::pagetest {

// The text with every LF as CR LF, as the page output leaves the program.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline int occurrences(std::string_view text, std::string_view part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline FormInput request(std::vector<std::pair<std::string, std::string>> fields) {
  FormInput form;
  for (auto& [name, value] : fields) {
    form.names.push_back(name);
    form.values.push_back(value);
  }
  return form;
}

class PageTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_globals();
    platform::testing::capture_stdout(&out_);
    std::filesystem::create_directories(base_ + "/page");
    std::filesystem::create_directories(base_ + "/local.jp");
    ASSERT_EQ(app_load_config(), 0);
    app_config()->preferences = std::make_unique<UserPreferences>();
  }
  void TearDown() override {
    platform::testing::capture_stdout(nullptr);
    reset_globals();
    StoreTest::TearDown();
  }
  static void reset_globals() {
    app_unload_config();
    http_reset_headers();
    tpl_reset_state();
    message_catalog_reset();
    trace_log_reset();
  }

  void template_file(const std::string& name, std::string_view text) {
    std::ofstream(base_ + "/page/" + name, std::ios::binary) << text;
  }
  // Catalog lines "key text" of the common catalog.
  void catalog(std::string_view lines) {
    std::string path = base_ + "/local.jp/common";
    std::ofstream(path, std::ios::binary) << lines;
    ASSERT_EQ(message_catalog().load_file(path), 0);
  }
  void message_file(std::string_view lines) {
    std::ofstream(base_ + "/local.jp/message", std::ios::binary) << lines;
  }
  void log_in(int id = 5) {
    put("user/" + std::to_string(id) + "/info", "object " + std::to_string(id) + "\r\nName=Sato\r\nend\r\n");
    ASSERT_EQ(app_load_user_context(std::to_string(id).c_str(), ""), 0);
  }
  UserPreferences& prefs() { return *app_config()->preferences; }
  void office(const char* name) {
    app_config()->office = std::make_unique<OfficeRecord>();
    ASSERT_EQ(app_config()->office->set_field("Name", name), 0);
  }
  std::string take_output() { return std::exchange(out_, std::string()); }

  std::string out_;
};

}  // namespace tlv::pagetest
