// Shared by the tests of the module records: a fresh installation per test
// with its temporary directory, snapshots of every data and attachment file,
// the independent reader's check of written files, and a loop that injects
// each platform fault into an operation in turn.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "records/app_config.h"
#include "records/process_state_test_support.h"
#include "records/settings_test_support.h"
#include "store/data_file_test_support.h"

namespace tlv::installation_test {

namespace fs = std::filesystem;
using settings_test::crlf;

using Snapshot = std::map<std::string, std::string>;

class InstallationTest : public settings_test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    fs::create_directories(base_ + "/data/tmp");
  }

  // The platform clock at a local date and hour (back to the real clock in TearDown).
  static void set_now(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    platform::testing::set_clock(std::mktime(&t));
  }

  // The request's user: the configuration loaded and the user logged in.
  void log_in(const char* user_id) {
    ASSERT_EQ(app_load_config(), 0);
    ASSERT_EQ(app_load_user_context(user_id, ""), 0);
  }
  // The clock stands at midnight (local time) of the given day.
  static void set_today(int year, int month, int day) { set_now(year, month, day, 0); }

  // Every file of the installation outside the temporary directories.
  Snapshot snapshot() const {
    Snapshot out;
    for (auto it = fs::recursive_directory_iterator(base_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() || it->path().parent_path().filename() == "tmp") continue;
      out[it->path().lexically_relative(base_).string()] = platform_test::file_bytes(it->path());
    }
    return out;
  }
  // The installation back to a snapshot: files it lacks removed, its files written.
  void restore(const Snapshot& snap) {
    for (const auto& [rel, bytes] : snapshot()) {
      if (snap.count(rel) == 0) fs::remove(base_ + "/" + rel);
    }
    for (const auto& [rel, bytes] : snap) {
      fs::create_directories(fs::path(base_ + "/" + rel).parent_path());
      std::ofstream(base_ + "/" + rel, std::ios::binary) << bytes;
    }
    remove_backups();
  }
  std::string file_path(const std::string& rel) const { return base_ + "/file/" + rel; }

  // datafile.py finds the data file in its canonical form.
  void expect_canonical(const std::string& rel) {
    const std::string tool = datafile_test::datafile_tool();
    if (tool.empty()) return;
    const std::string command = std::string(TLV_PYTHON) + " " + tool + " check " + data(rel) + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << rel << ":\n" << datafile_test::show(get(rel));
  }

  // Runs `operation` once per call of every kind of platform operation it
  // makes, that call failing. A failure must leave the installation as it
  // was; a success is checked by `on_success`.
  void inject_every_fault(const std::function<int()>& operation, const std::function<void()>& on_success) {
    const Snapshot before = snapshot();
    using platform::testing::Op;
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::Copy, Op::Rename, Op::Remove, Op::Mkdir, Op::Truncate,
                  Op::Seek, Op::CopyRead, Op::CopyWrite}) {
      platform::testing::reset_faults();
      ASSERT_EQ(operation(), 0);
      const int calls = platform::testing::calls(op);
      for (int n = 1; n <= calls; ++n) {
        restore(before);
        platform::testing::reset_faults();
        platform::testing::fail_nth(op, n);
        const int rc = operation();
        platform::testing::reset_faults();
        if (rc != 0) {
          EXPECT_EQ(snapshot(), before) << "op " << static_cast<int>(op) << " call " << n << " rc " << rc;
        } else {
          on_success();
        }
        if (HasFailure()) return;
      }
      restore(before);
    }
  }
};


}  // namespace tlv::installation_test
