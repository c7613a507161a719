// The power-cut simulator: what a cut leaves of changes a sync did not make
// durable, and that a sync makes them stay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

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

// ---- The strict model ------------------------------------------------------

constexpr unsigned kStrictPatterns = 8;  // the matrices' default

// An unsynced append whose bytes are lost may keep the size it grew to:
// the file then ends in zeros. Pattern 1 (bytes lost, names kept) always
// does; pattern 0 loses the size too; the lenient model never keeps it.
TEST_F(PowerCutTest, AGrownSizeMayOutliveItsLostBytesAsZeros) {
  const std::string zeros(2000, '\0');
  std::set<std::string> seen;
  for (unsigned pattern = 0; pattern < kStrictPatterns; ++pattern) {
    put("f", "head");
    pt::start_power_log();
    overwrite("f", 4, std::string(2000, 'a'), false);
    pt::cut_power(pattern, pt::PowerModel::Strict);
    const std::string left = get("f");
    if (pattern == 0) {
      EXPECT_EQ(left, "head");
    }
    if (pattern == 1) {
      EXPECT_EQ(left, "head" + zeros);
    }
    ASSERT_GE(left.size(), 4u) << "pattern " << pattern;
    ASSERT_LE(left.size(), 2004u) << "pattern " << pattern;
    EXPECT_EQ(left.substr(0, 4), "head");
    for (std::size_t i = 4; i < left.size(); ++i) {
      ASSERT_TRUE(left[i] == 'a' || left[i] == '\0') << "pattern " << pattern << " byte " << i;
    }
    seen.insert(left);
  }
  EXPECT_GE(seen.size(), 3u) << "old length, zeros, and some of the bytes";
  put("f", "head");
  pt::start_power_log();
  overwrite("f", 4, std::string(2000, 'a'), false);
  pt::cut_power(1, pt::PowerModel::Lenient);
  EXPECT_EQ(get("f"), "head");
}

// A file created and written, neither synced: kept with its length, its
// bytes lost, it reads as zeros of that length.
TEST_F(PowerCutTest, ACreatedFileMayStayFullOfZeros) {
  pt::start_power_log();
  {
    File f;
    ASSERT_EQ(platform::open_file(path("new"), Share::U, Disposition::CreateNew, f), Err::None);
    ASSERT_EQ(f.write_all("settings", 8), Err::None);
  }
  pt::cut_power(1, pt::PowerModel::Strict);
  ASSERT_TRUE(platform::exists(path("new")));
  EXPECT_EQ(get("new"), std::string(8, '\0'));
}

// Two renames, neither synced: each is kept or lost on its own, and the
// four ways they may come out are all among the first patterns, the same
// way every time.
TEST_F(PowerCutTest, UnsyncedRenamesAreKeptOrLostEachOnItsOwn) {
  std::set<std::pair<bool, bool>> seen;
  for (unsigned pattern = 0; pattern < kStrictPatterns; ++pattern) {
    std::pair<bool, bool> first;
    for (int again = 0; again < 2; ++again) {
      TearDown();
      SetUp();
      put("a", "A");
      put("b", "B");
      pt::start_power_log();
      ASSERT_EQ(platform::rename_path(path("a"), path("a2"), false), Err::None);
      ASSERT_EQ(platform::rename_path(path("b"), path("b2"), false), Err::None);
      pt::cut_power(pattern, pt::PowerModel::Strict);
      // Each file under exactly one of its names, its bytes its own.
      EXPECT_NE(platform::exists(path("a")), platform::exists(path("a2")));
      EXPECT_NE(platform::exists(path("b")), platform::exists(path("b2")));
      EXPECT_EQ(get(platform::exists(path("a2")) ? "a2" : "a"), "A");
      EXPECT_EQ(get(platform::exists(path("b2")) ? "b2" : "b"), "B");
      const std::pair<bool, bool> kept{platform::exists(path("a2")), platform::exists(path("b2"))};
      if (again == 1) {
        EXPECT_EQ(kept, first) << "pattern " << pattern;
      } else {
        first = kept;
        seen.insert(kept);
      }
    }
  }
  EXPECT_EQ(seen.size(), 4u);
}

// So are a creation, a removal and a directory made, whatever their order:
// any one of them may be lost while a later one is kept.
TEST_F(PowerCutTest, AnyUnsyncedNameChangeMayBeLostWhileALaterOneIsKept) {
  std::set<std::string> seen;
  for (unsigned pattern = 0; pattern < kStrictPatterns; ++pattern) {
    TearDown();
    SetUp();
    put("gone", "x");
    pt::start_power_log();
    put("made", "y");
    ASSERT_EQ(platform::remove_file(path("gone")), Err::None);
    ASSERT_EQ(platform::make_dir(path("d")), Err::None);
    pt::cut_power(pattern, pt::PowerModel::Strict);
    std::string kept;
    for (const char* name : {"made", "gone", "d"}) {
      const bool changed = std::string(name) == "gone" ? !platform::exists(path(name)) : platform::exists(path(name));
      kept += changed ? '1' : '0';
    }
    seen.insert(kept);
  }
  // Each of the three kept while either other is lost, and lost while either is kept.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == j) continue;
      bool parted = false;
      for (const std::string& k : seen) parted = parted || (k[i] == '1' && k[j] == '0');
      EXPECT_TRUE(parted) << "change " << i << " kept while " << j << " is lost";
    }
  }
}

// A mode change stays only by an fsync of its own handle (a file) or of the
// directory itself: a sync of the bytes through another handle, or of the
// directory holding it, carries no mode.
TEST_F(PowerCutTest, AModeChangeStaysOnlyByAnFsyncOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void(PowerCutTest&)> sync;
    bool kept;
  };
  const Case cases[] = {
      {"no sync", [](PowerCutTest&) {}, false},
      {"another handle's data sync",
       [](PowerCutTest& t) {
         File other;
         ASSERT_EQ(platform::open_file(t.path("m"), Share::Rw, Disposition::OpenExisting, other), Err::None);
         ASSERT_EQ(other.sync(), Err::None);
       },
       false},
      {"its directory's sync", [](PowerCutTest& t) { ASSERT_EQ(platform::sync_dir(t.dir_), Err::None); }, false},
      {"its own handle's fsync", [](PowerCutTest& t) { ASSERT_EQ(t.held_.sync(), Err::None); }, true},
  };
  for (const Case& c : cases) {
    // Pattern 1 keeps the changes of names and modes whatever the syncs.
    for (unsigned pattern : {0u, 2u, 3u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", pattern " + std::to_string(pattern));
      put("m", "x");
      ::chmod(path("m").c_str(), 01600);
      pt::start_power_log();
      ASSERT_EQ(platform::open_file(path("m"), Share::Us, Disposition::OpenExisting, held_), Err::None);
      ASSERT_EQ(platform::clear_pending(held_), Err::None);
      c.sync(*this);
      pt::cut_power(pattern, pt::PowerModel::Strict);
      held_.close();
      // Pattern 3 keeps the first change of names and modes, 4 loses it.
      const bool lost = pattern != 3;
      EXPECT_EQ(mode_of("m"), c.kept || !lost ? 0600u : 01600u);
    }
  }
  // A directory's mode: its own sync keeps it, its parent's does not.
  for (const bool own : {false, true}) {
    ::mkdir(path("pd").c_str(), 01700);
    pt::start_power_log();
    ASSERT_EQ(platform::clear_dir_pending(path("pd")), Err::None);
    ASSERT_EQ(platform::sync_dir(own ? path("pd") : dir_), Err::None);
    pt::cut_power(0, pt::PowerModel::Strict);
    EXPECT_EQ(mode_of("pd"), own ? 0700u : 01700u) << (own ? "its own sync" : "its parent's sync");
    ::rmdir(path("pd").c_str());
  }
}

}  // namespace
}  // namespace platform_test
