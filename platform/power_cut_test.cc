// The power-cut simulator: what a cut leaves of changes a sync did not make
// durable, and that a sync makes them stay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/platform_test_util.h"

namespace platform_test {
namespace {

namespace pt = platform::testing;

class PowerCutTest : public TempDirTest {
 public:
  // For the cases' lambdas.
  using TempDirTest::dir_;
  using TempDirTest::get;
  using TempDirTest::path;
  using TempDirTest::put;
  unsigned mode_of(const std::string& name) {
    struct stat st {};
    return ::lstat(path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  void overwrite(const std::string& name, std::int64_t at, const std::string& bytes, bool sync) {
    File f;
    ASSERT_EQ(platform::open_file(path(name), Share::U, Disposition::OpenExisting, f), Err::None);
    ASSERT_EQ(f.seek(at), Err::None);
    ASSERT_EQ(f.write_all(bytes.data(), bytes.size()), Err::None);
    if (sync) {
      ASSERT_EQ(f.sync(), Err::None);
    }
  }
  File held_;
};

// One change made after the log started, each with the sync that makes it
// stay: lost at a cut without that sync, kept with it.
struct ChangeCase {
  const char* name;
  std::function<void(PowerCutTest&)> prepare;  // before the log starts
  std::function<void(PowerCutTest&)> change;
  std::function<void(PowerCutTest&)> sync;
  std::function<bool(PowerCutTest&)> changed;  // the change is seen
};

TEST_F(PowerCutTest, EachKindOfChangeIsLostWithoutItsSyncAndKeptWithIt) {
  const ChangeCase cases[] = {
      {"write", [](PowerCutTest& t) { t.put("f", "old bytes"); },
       [](PowerCutTest& t) { t.overwrite("f", 0, "new", false); },
       [](PowerCutTest& t) {
         File f;
         ASSERT_EQ(platform::open_file(t.path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
         ASSERT_EQ(f.sync(), Err::None);
       },
       [](PowerCutTest& t) { return t.get("f") == "new bytes"; }},
      {"truncate", [](PowerCutTest& t) { t.put("f", "old bytes"); },
       [](PowerCutTest& t) {
         File f;
         ASSERT_EQ(platform::open_file(t.path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
         ASSERT_EQ(f.truncate(3), Err::None);
       },
       [](PowerCutTest& t) {
         File f;
         ASSERT_EQ(platform::open_file(t.path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
         ASSERT_EQ(f.sync(), Err::None);
       },
       [](PowerCutTest& t) { return t.get("f") == "old"; }},
      {"create", [](PowerCutTest&) {},
       [](PowerCutTest& t) {
         File f;
         ASSERT_EQ(platform::open_file(t.path("c"), Share::U, Disposition::CreateNew, f), Err::None);
       },
       [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.dir_), Err::None); },
       [](PowerCutTest& t) { return platform::exists(t.path("c")); }},
      {"remove", [](PowerCutTest& t) {
         t.put("r", "kept bytes");
         ::chmod(t.path("r").c_str(), 0640);
       },
       [](PowerCutTest& t) { ASSERT_EQ(platform::remove_file(t.path("r")), Err::None); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.dir_), Err::None); },
       [](PowerCutTest& t) {
         if (platform::exists(t.path("r"))) {
           EXPECT_EQ(t.get("r"), "kept bytes");
           EXPECT_EQ(t.mode_of("r"), 0640u);
         }
         return !platform::exists(t.path("r"));
       }},
      {"rename over", [](PowerCutTest& t) {
         t.put("from", "moved");
         t.put("to", "replaced");
       },
       [](PowerCutTest& t) { ASSERT_EQ(platform::rename_path(t.path("from"), t.path("to"), true), Err::None); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.dir_), Err::None); },
       [](PowerCutTest& t) {
         if (!platform::exists(t.path("from"))) return true;
         EXPECT_EQ(t.get("from"), "moved");
         EXPECT_EQ(t.get("to"), "replaced");
         return false;
       }},
      {"make dir", [](PowerCutTest&) {},
       [](PowerCutTest& t) {
         ASSERT_EQ(platform::make_pending_dir(t.path("d")), Err::None);
         t.put("d/inside", "x");
       },
       [](PowerCutTest& t) {
         ASSERT_EQ(platform::sync_dir(t.dir_), Err::None);
         ASSERT_EQ(platform::sync_dir(t.path("d")), Err::None);
         File f;
         ASSERT_EQ(platform::open_file(t.path("d/inside"), Share::U, Disposition::OpenExisting, f), Err::None);
         ASSERT_EQ(f.sync(), Err::None);
       },
       [](PowerCutTest& t) { return platform::exists(t.path("d/inside")) && t.get("d/inside") == "x"; }},
      {"remove dir", [](PowerCutTest& t) { ::mkdir(t.path("e").c_str(), 0750); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::remove_dir(t.path("e")), Err::None); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.dir_), Err::None); },
       [](PowerCutTest& t) {
         if (platform::is_dir(t.path("e"))) {
           EXPECT_EQ(t.mode_of("e"), 0750u);
         }
         return !platform::exists(t.path("e"));
       }},
      {"clear mark", [](PowerCutTest& t) {
         t.put("m", "x");
         ::chmod(t.path("m").c_str(), 01600);
       },
       [](PowerCutTest& t) {
         ASSERT_EQ(platform::open_file(t.path("m"), Share::U, Disposition::OpenExisting, t.held_), Err::None);
         ASSERT_EQ(platform::clear_pending(t.held_), Err::None);
       },
       [](PowerCutTest& t) { ASSERT_EQ(t.held_.sync(), Err::None); },
       [](PowerCutTest& t) { return t.mode_of("m") == 0600u; }},
      {"clear a directory's mark", [](PowerCutTest& t) { ::mkdir(t.path("pd").c_str(), 01700); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::clear_dir_pending(t.path("pd")), Err::None); },
       [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.path("pd")), Err::None); },
       [](PowerCutTest& t) { return t.mode_of("pd") == 0700u; }},
  };
  for (const ChangeCase& c : cases) {
    for (const bool synced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (synced ? ", synced" : ", not synced"));
      TearDown();
      SetUp();
      c.prepare(*this);
      pt::start_power_log();
      c.change(*this);
      if (synced) c.sync(*this);
      EXPECT_EQ(pt::unsynced_changes() == 0, synced);
      pt::cut_power(0);
      held_.close();
      EXPECT_EQ(c.changed(*this), synced);
    }
  }
}

// The mark lives in the mode, which a sync of the bytes alone (another
// handle's, which changed no mode) may leave behind.
TEST_F(PowerCutTest, AMarkClearedThroughAHandleStaysOnlyWithThatHandlesSync) {
  put("m", "x");
  ::chmod(path("m").c_str(), 01600);
  pt::start_power_log();
  File clearer, other;
  ASSERT_EQ(platform::open_file(path("m"), Share::Us, Disposition::OpenExisting, clearer), Err::None);
  ASSERT_EQ(platform::clear_pending(clearer), Err::None);
  ASSERT_EQ(platform::open_file(path("m"), Share::Rw, Disposition::OpenExisting, other), Err::None);
  ASSERT_EQ(other.sync(), Err::None);
  pt::cut_power(0);
  EXPECT_EQ(mode_of("m"), 01600u);
}

TEST_F(PowerCutTest, SyncingTheFileSystemKeepsEverything) {
  put("f", "old");
  pt::start_power_log();
  overwrite("f", 0, "new", false);
  put("g", "created");
  ASSERT_EQ(platform::sync_file_system(dir_), Err::None);
  EXPECT_EQ(pt::unsynced_changes(), 0);
  pt::cut_power(0);
  EXPECT_EQ(get("f"), "new");
  EXPECT_EQ(get("g"), "created");
}

// An unsynced write over several sectors: under a random pattern each
// sector holds its old bytes, its new ones, or new ones up to a tear and old
// ones after it; the same pattern cuts the same way every time.
TEST_F(PowerCutTest, AWriteIsKeptLostOrTornSectorBySector) {
  constexpr int kSectors = 24;
  const std::string old_bytes(kSectors * 512, 'o');
  const std::string new_bytes(kSectors * 512, 'N');
  int kept = 0, lost = 0, torn = 0;
  for (unsigned pattern = 3; pattern <= 6; ++pattern) {
    std::string first;
    for (int again = 0; again < 2; ++again) {
      put("f", old_bytes);
      pt::start_power_log();
      overwrite("f", 0, new_bytes, false);
      pt::cut_power(pattern);
      const std::string left = get("f");
      ASSERT_EQ(left.size(), old_bytes.size());
      if (again == 1) {
        EXPECT_EQ(left, first) << "pattern " << pattern;
        continue;
      }
      first = left;
      for (int s = 0; s < kSectors; ++s) {
        const std::string sector = left.substr(static_cast<std::size_t>(s) * 512, 512);
        const std::size_t news = sector.find_first_not_of('N');
        const bool prefix_new = news == std::string::npos || sector.find_first_not_of('o', news) == std::string::npos;
        ASSERT_TRUE(prefix_new) << "pattern " << pattern << " sector " << s;
        if (news == std::string::npos) ++kept;
        else if (news == 0) ++lost;
        else ++torn;
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(lost, 0);
  EXPECT_GT(torn, 0);
}

// Appending past the end: a lost tail leaves the file no longer than the
// last sector kept, never a length that runs past the bytes it holds.
TEST_F(PowerCutTest, ALostAppendLeavesTheOldLength) {
  put("f", "head");
  pt::start_power_log();
  overwrite("f", 4, std::string(2000, 'a'), false);
  pt::cut_power(0);
  EXPECT_EQ(get("f"), "head");
}

// A file removed after unsynced writes of its own: a lost removal brings it
// back as it was at the removal, and a file created at its name meanwhile
// goes with that creation.
TEST_F(PowerCutTest, ALostRemovalBringsTheFileBackOverItsSuccessor) {
  put("f", "durable");
  pt::start_power_log();
  overwrite("f", 0, "written", false);
  ASSERT_EQ(platform::remove_file(path("f")), Err::None);
  put("f", "successor");
  pt::cut_power(0);
  EXPECT_EQ(get("f"), "written");
}

TEST_F(PowerCutTest, SyncsAreCountedAndCanFail) {
  put("f", "x");
  File f;
  ASSERT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
  pt::reset_faults();
  EXPECT_EQ(f.sync(), Err::None);
  EXPECT_EQ(platform::sync_dir(dir_), Err::None);
  EXPECT_EQ(platform::sync_file_system(dir_), Err::None);
  EXPECT_EQ(pt::calls(pt::Op::Sync), 3);
  pt::fail_nth(pt::Op::Sync, 1);
  pt::fail_nth(pt::Op::Sync, 2);
  pt::fail_nth(pt::Op::Sync, 3);
  EXPECT_EQ(f.sync(), Err::Other);
  EXPECT_EQ(platform::sync_dir(dir_), Err::Other);
  EXPECT_EQ(platform::sync_file_system(dir_), Err::Other);
  EXPECT_EQ(platform::sync_dir(path("missing")), Err::NotFound);
}

}  // namespace
}  // namespace platform_test
