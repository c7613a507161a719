// Shared by the widget and menu tests: a fresh installation, the request's
// AppConfig with preferences and a module list made in memory, a common
// catalog, and the captured page output.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "page/process_state_test_support.h"
#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/module_list.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/store_fixture_test_support.h"
#include "page/python_peer_test_support.h"

namespace tlv::page_test {

using Env = std::vector<std::pair<std::string, std::string>>;
using Fields = std::initializer_list<std::pair<std::string, std::string>>;

inline std::string read(const std::string& path) {
  return platform_test::file_bytes(path);
}

class PageTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    platform::testing::capture_stdout(&out_);
    ASSERT_EQ(app_load_config(), 0);
    cfg_ = app_config();
    ASSERT_NE(cfg_, nullptr);
  }
  // Installs the common catalog "com" from key and text lines.
  void catalog(const std::string& lines) {
    store_test::fs::create_directories(base_ + "/local.jp");
    std::ofstream(base_ + "/local.jp/com", std::ios::binary) << lines;
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }
  void images(bool on) {
    if (!cfg_->preferences) cfg_->preferences = std::make_unique<UserPreferences>();
    ASSERT_EQ(cfg_->preferences->imageuse().set(on ? "1" : "0"), 0);
  }
  // A module entry of the request's module list, in the order added.
  ModuleEntry& module(int id, Fields fields) {
    if (!cfg_->module_list) cfg_->module_list = std::make_unique<ModuleGroupList>();
    EXPECT_EQ(cfg_->module_list->add_id(id, false), 0);
    ModuleEntry* entry = app_module_entry(id);
    EXPECT_NE(entry, nullptr);
    for (const auto& [key, value] : fields) {
      // image and cginame have setters of their own: the record never takes them from a form.
      const int rc = key == "image"     ? entry->set_image(value.c_str())
                     : key == "cginame" ? entry->set_cginame(value.c_str())
                                        : entry->set_field(key.c_str(), value.c_str());
      EXPECT_EQ(rc, 0) << key;
    }
    return *entry;
  }
  static FormInput form(Fields fields) {
    FormInput f;
    for (const auto& [name, value] : fields) {
      f.names.push_back(name);
      f.values.push_back(value);
    }
    return f;
  }
  std::string take_output() { return std::exchange(out_, std::string()); }
  // Whether Python's html.parser finds every opened element closed in order
  // (void elements and P/TD/TR/OPTION closing by themselves aside).
  static std::string balance_problem(const std::string& html);
  // The same for several fragments in one run of the checker: "ok" or the
  // problem, one per fragment.
  static std::vector<std::string> balance_problems(const std::vector<std::string>& fragments);

  AppConfig* cfg_ = nullptr;
  std::string out_;
};

inline std::vector<std::string> PageTest::balance_problems(const std::vector<std::string>& fragments) {
  const std::optional<std::string> output =
      python_peer::run_over_fragments(std::string(TLV_SOURCE_DIR) + "/page/testdata/html_balance.py", fragments);
  if (!output) return {"no temporary file"};
  const std::string& result = *output;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < result.size();) {
    const std::size_t end = result.find('\n', at);
    lines.push_back(result.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? result.size() : end + 1;
  }
  return lines;
}

inline std::string PageTest::balance_problem(const std::string& html) {
  const std::vector<std::string> lines = balance_problems({html});
  if (lines.size() != 1) return "checker failed";
  return lines[0] == "ok" ? std::string() : lines[0];
}

}  // namespace tlv::page_test
