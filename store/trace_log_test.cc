/*
 * Checks the trace log against a set clock: each test names a log file in a fresh scratch
 * directory, calls trace_log and looks at what reached the disk. The log's name and switch are
 * shared by the whole process, so SetUp and TearDown both reset them. The clock must be set before
 * a test logs, because a line is written only when the file's name holds the current day.
 */
#include "platform/scratch_dir_test_support.h"
#include "store/process_state_test_support.h"
#include "store/trace_log.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(scratch_.make("tlv_trace_log_"));
    root_ = scratch_.path();
    platform::testing::set_clock(kNoon);
    t_ = platform::local_time(kNoon);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    scratch_.remove();
  }

  std::string day(int offset = 0) const {
    platform::LocalTime t = platform::local_time(kNoon + offset * 86400);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
    return buf;
  }
  std::string stamp() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t_.year, t_.month, t_.day, t_.hour, t_.minute,
                  t_.second);
    return buf;
  }
  std::string read(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The sum gives 15:25:07 UTC; minute and second differ, so swapping them would show in the
  // stamp.
  static constexpr std::time_t kNoon = 1709640000 + 3 * 3600 + 25 * 60 + 7;  // early March 2024
  platform_test::ScratchDir scratch_;
  std::string root_;
  platform::LocalTime t_{};
};

TEST_F(TraceLogTest, WritesStampedLinesEndingCrLfOnItsDay) {
  const std::string file = root_ + "/trace" + day() + ".log";
  trace_log_set_file(file);
  trace_log("input value is null [%s]\n", "comCgiConv");
  trace_log("two\nlines %d\n", 7);
  // The LF inside the second text becomes CR LF as well but starts no new stamp: one call, one
  // stamp.
  EXPECT_EQ(read(file), stamp() + "input value is null [comCgiConv]\r\n" + stamp() + "two\r\nlines 7\r\n");
}

TEST_F(TraceLogTest, WritesNothingOnAnotherDay) {
  for (int offset : {-1, 1}) {
    const std::string file = root_ + "/trace" + day(offset) + ".log";
    trace_log_set_file(file);
    trace_log("text\n");
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  const std::string undated = root_ + "/trace.log";
  trace_log_set_file(undated);
  trace_log("text\n");
  EXPECT_FALSE(fs::exists(undated));
}

TEST_F(TraceLogTest, OffCreatesNoFile) {
  const std::string file = root_ + "/trace" + day() + ".log";
  // The first call comes before any name is given, the last after an empty name has switched the
  // log off again.
  trace_log("text\n");
  trace_log_set_file(file);
  trace_log_set_file("");
  EXPECT_FALSE(trace_log_state().on);
  trace_log("text\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TraceLogTest, UnopenableFileIsIgnored) {
  // The open creates a missing file but not a missing directory, so the line is dropped.
  trace_log_set_file(root_ + "/missing/trace" + day() + ".log");
  trace_log("text\n");
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

// Each open refused at a link is named; a log that is itself a link is
// refused too and writes nothing anywhere.
TEST_F(TraceLogTest, NamesEveryOpenRefusedAtALink) {
  const std::string file = root_ + "/trace" + day() + ".log";
  fs::create_symlink(root_ + "/elsewhere", root_ + "/planted");
  trace_log_set_file(file);
  platform::File f;
  EXPECT_EQ(platform::open_file(root_ + "/planted", platform::Share::R, platform::Disposition::OpenExisting, f),
            platform::Err::IsLink);
  EXPECT_EQ(read(file), stamp() + "symbolic link refused, not opened: [" + root_ + "/planted]\r\n");
  const std::string linked = root_ + "/linked" + day() + ".log";
  fs::create_symlink(root_ + "/target", linked);
  trace_log_set_file(linked);
  // The refused open calls the report, which logs and is refused at the same link; the report's
  // guard ends it there. Had the link been followed, the open would have created the target.
  trace_log("text\n");
  EXPECT_FALSE(fs::exists(root_ + "/target"));
}

TEST_F(TraceLogTest, LongTextIsWrittenWhole) {
  const std::string file = root_ + "/" + day();
  const std::string text(20000, 'x');
  trace_log_set_file(file);
  trace_log("%s\n", text.c_str());
  EXPECT_EQ(read(file), stamp() + text + "\r\n");
}

}  // namespace
}  // namespace tlv
