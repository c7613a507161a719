// Shared by the page tests: a fresh installation per test (data files,
// catalogs, templates), the CGI environment and standard input, captured
// page output, and every process-wide state of the request reset around it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "cgi/template.h"
#include "page/process_state_test_support.h"
#include "page/startup.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_cache.h"
#include "records/session.h"
#include "records/settings_test_support.h"
#include "store/install_paths.h"
#include "store/temp_installation_test_support.h"
#include "store/trace_log.h"

namespace tlv::pagetest {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

using settings_test::crlf;

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(install_.make("tlvpage"));
    base_ = install_.path();
    platform::testing::set_sleep_hook([](int) {});
    platform::testing::capture_stdout(&out_);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    install_.remove();
  }
  // The environment of the request, SCRIPT_FILENAME pointing into the installation.
  void env(Env vars) {
    vars.emplace_back("SCRIPT_FILENAME", base_ + "/tlvconvv42.exe");
    platform::testing::set_env(std::move(vars));
  }
  void body(std::string data) { platform::testing::set_stdin(std::move(data)); }

  std::string data(const std::string& rel) const { return base_ + "/data/" + rel; }
  // A data file from LF-separated lines.
  void put_data(const std::string& rel, std::string_view lines) { put_file(data(rel), crlf(lines)); }
  // A catalog file of the language's directory from LF-separated lines.
  void put_catalog(const std::string& name, std::string_view lines, const std::string& language = "jp") {
    put_file(base_ + "/local." + language + "/" + name, crlf(lines));
  }
  static void put_file(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  bool there(const std::string& rel) const { return fs::exists(fs::symlink_status(data(rel))); }
  // A saved session of the user; its cookie value.
  std::string login(int user) {
    SessionRecord session;
    EXPECT_EQ(session.create(), 0);
    EXPECT_EQ(session.user_id().set_int(user), 0);
    EXPECT_EQ(session.save(), 0);
    return session.session_key().c_str();
  }
  // A user record of its own file.
  void put_user(int id, std::string_view more_lines = "") {
    put_data("user/" + std::to_string(id) + "/info",
             "object " + std::to_string(id) + "\nName=User" + std::to_string(id) + "\n" + std::string(more_lines) +
                 "end\n");
  }
  // Page output so far; taking it empties the capture.
  std::string take_output() { return std::exchange(out_, std::string()); }

  store_test::TempInstallation install_;
  std::string base_;
  std::string out_;
};

}  // namespace tlv::pagetest
