/*
 * Exercises the platform layer from inside one process: opening, locking, copying, renaming and
 * listing files, watching a directory, and the replaceable clock, sleep, environment and streams.
 * Tests work in a temporary directory and compare each call's Err with what the file system shows
 * afterwards. Faults and hooks are set through free functions in platform::testing, so they act on
 * whichever call comes next and not on one handle. A test that needs the real behaviour again has
 * to switch them off first, and one that reads call counts has to know what was counted before.
 */
#include "platform/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_test_util.h"

namespace {

using namespace platform_test;  // NOLINT: the tests' shared names
namespace pt = platform::testing;

class FileTest : public platform_test::TempDirTest {};

TEST_F(FileTest, ReadWriteSeekTruncate) {
  File f;
  // OpenAlways creates the file here, as nothing has that name yet.
  ASSERT_EQ(platform::open_file(path("a"), Share::U, Disposition::OpenAlways, f), Err::None);
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.share(), Share::U);
  EXPECT_EQ(f.path(), path("a"));
  ASSERT_EQ(f.write_all("hello world", 11), Err::None);
  EXPECT_EQ(f.tell(), 11);
  EXPECT_EQ(f.size(), 11);
  ASSERT_EQ(f.seek(6), Err::None);
  char buf[16] = {};
  // From position 6 of 11 bytes just 5 are left, so a short count is normal near the end; the next
  // read returns 0 for the end itself.
  EXPECT_EQ(f.read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.read(buf, sizeof buf), 0);
  // Truncating keeps the position.
  ASSERT_EQ(f.truncate(5), Err::None);
  EXPECT_EQ(f.size(), 5);
  // The position now lies past the end of the 5-byte file. Code that goes on writing after a
  // truncate has to seek first.
  EXPECT_EQ(f.tell(), 11);
  // Truncating to a larger size extends the file: the bytes from 5 to 7 read back as zeros.
  ASSERT_EQ(f.truncate(8), Err::None);
  ASSERT_EQ(f.seek(0), Err::None);
  EXPECT_EQ(f.read(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), std::string("hello\0\0\0", 8));
  EXPECT_EQ(f.seek(-1), Err::Other);
  EXPECT_EQ(f.sync(), Err::None);
  f.close();
  EXPECT_FALSE(f.is_open());
  // A closed handle gives -1 and not 0, so it cannot be taken for an empty file.
  EXPECT_EQ(f.read(buf, 1), -1);
  EXPECT_EQ(f.write_all("x", 1), Err::Other);
}

TEST_F(FileTest, ReadHandlesRefuseWrites) {
  put("a", "data");
  for (Share s : {Share::R, Share::Rw}) {
    SCOPED_TRACE(share_name(s));
    File f;
    ASSERT_EQ(platform::open_file(path("a"), s, Disposition::OpenExisting, f), Err::None);
    // The refusal comes from the handle's share mode, not from the file's permissions: R and Rw
    // both open for reading only.
    EXPECT_EQ(f.write_all("x", 1), Err::Denied);
    EXPECT_EQ(f.truncate(0), Err::Denied);
  }
  EXPECT_EQ(get("a"), "data");
}

TEST_F(FileTest, MissingFileAndMissingPathDiffer) {
  put("file", "x");
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  // NotFound means that the directory is there and just the last name is missing. PathNotFound
  // means that the part before it is missing or, as in "file/nofile", is no directory.
  struct Case {
    std::string name;
    Disposition disp;
    Err want;
  } cases[] = {
      {"nofile", Disposition::OpenExisting, Err::NotFound},
      {"d/nofile", Disposition::OpenExisting, Err::NotFound},
      {"nodir/nofile", Disposition::OpenExisting, Err::PathNotFound},
      {"nodir/sub/nofile", Disposition::OpenExisting, Err::PathNotFound},
      {"file/nofile", Disposition::OpenExisting, Err::PathNotFound},
      {"nodir/nofile", Disposition::OpenAlways, Err::PathNotFound},
      {"nodir/nofile", Disposition::CreateNew, Err::PathNotFound},
      {"nodir/nofile", Disposition::CreatePending, Err::PathNotFound},
      {"file", Disposition::CreateNew, Err::Exists},
      {"file", Disposition::CreatePending, Err::Exists},
      {"nofile", Disposition::OpenIfThere, Err::NotFound},
      {"nodir/nofile", Disposition::OpenIfThere, Err::NotFound},  // both missing, no look at the directory
      {"d", Disposition::OpenExisting, Err::NotAFile},
      {"d", Disposition::OpenAlways, Err::NotAFile},
  };
  for (const Case& c : cases) {
    // The error must not depend on the share mode, so each case runs under all of them.
    for (Share s : kShares) {
      SCOPED_TRACE(c.name + " " + share_name(s));
      File f;
      EXPECT_EQ(platform::open_file(path(c.name), s, c.disp, f), c.want);
      EXPECT_FALSE(f.is_open());
    }
  }
  EXPECT_FALSE(platform::exists(path("nodir")));
  File rel;
  // Without a directory part the name is looked up in the current directory, which exists, so this
  // is NotFound and not PathNotFound.
  EXPECT_EQ(platform::open_file("relative-missing-file-xyz", Share::R, Disposition::OpenExisting, rel),
            Err::NotFound);
}

// The pending mark: set by the creation, seen by every later open once it
// holds the file, cleared only through a handle that may write.
TEST_F(FileTest, PendingMarkOfFilesAndDirectories) {
  if (!platform::pending_marks_kept(dir_)) GTEST_SKIP() << "this file system drops the mark";
  File f;
  ASSERT_EQ(platform::open_file(path("new"), Share::U, Disposition::CreatePending, f), Err::None);
  EXPECT_TRUE(f.pending());
  ASSERT_EQ(f.write_all("x", 1), Err::None);
  {
    File other;
    // While the creator still holds the file under U nobody else can open it, so a new file is not
    // seen half written.
    EXPECT_EQ(platform::open_file(path("new"), Share::R, Disposition::OpenExisting, other), Err::Busy);
  }
  ASSERT_EQ(platform::clear_pending(f), Err::None);
  EXPECT_FALSE(f.pending());
  f.close();
  File r;
  ASSERT_EQ(platform::open_file(path("new"), Share::R, Disposition::OpenExisting, r), Err::None);
  EXPECT_FALSE(r.pending());
  struct stat st;
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  // umask has no form that only reads, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask 07777 includes the sticky bit, so this also proves that the mark has left the mode.
  // Under a umask of 022 the expected value is 0660 & ~022 = 0640.
  EXPECT_EQ(st.st_mode & 07777, 0660u & ~mask);
  // A marked file keeps its mark for every opener until it is cleared.
  ASSERT_EQ(::chmod(path("new").c_str(), 01600), 0);
  r.close();
  // 01600 is the sticky bit plus 0600, the same mark set from outside. The open must report it
  // although this handle did not create the file.
  ASSERT_EQ(platform::open_file(path("new"), Share::R, Disposition::OpenExisting, r), Err::None);
  EXPECT_TRUE(r.pending());
  // Clearing changes the file's mode, so a handle opened for reading is refused and the mark
  // stays.
  EXPECT_EQ(platform::clear_pending(r), Err::Denied);
  r.close();

  ASSERT_EQ(platform::make_pending_dir(path("d")), Err::None);
  EXPECT_TRUE(platform::dir_pending(path("d")));
  EXPECT_EQ(platform::make_pending_dir(path("d")), Err::Exists);
  ASSERT_EQ(platform::clear_dir_pending(path("d")), Err::None);
  EXPECT_FALSE(platform::dir_pending(path("d")));
  // "new" still carries the mark at this point, yet the answer is false because it is not a
  // directory.
  EXPECT_FALSE(platform::dir_pending(path("new")));
  EXPECT_EQ(platform::clear_dir_pending(path("new")), Err::Denied);
  // The test of the file system leaves nothing behind.
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::list_dir(dir_, entries), Err::None);
  // Just "new" and "d" remain: pending_marks_kept() has to remove whatever it creates to try the
  // file system.
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(FileTest, DirWatchReportsEachChangeOfTheEntries) {
  platform::DirWatch watch;
  EXPECT_FALSE(watch.start(path("missing")));
  // A watch that is not running answers "changed", so a caller that relies on it looks at the
  // directory instead of trusting an old listing.
  EXPECT_TRUE(watch.changed());
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  ASSERT_TRUE(watch.start(path("d")));
  EXPECT_TRUE(watch.active());
  EXPECT_FALSE(watch.changed());
  struct Change {
    const char* name;
    std::function<void()> make;
    bool added_only;  // as added_only() tells it
  };
  // The steps build on one another: d/a is created, renamed to d/b, moved out to c, moved back and
  // removed. Changing their order breaks the later ones. A move in counts as an addition, while a
  // rename inside the directory does not.
  const Change changes[] = {
      {"create", [&] { put("d/a", "x"); }, true},
      {"rename", [&] { ASSERT_EQ(platform::rename_path(path("d/a"), path("d/b"), false), Err::None); }, false},
      {"move out", [&] { ASSERT_EQ(platform::rename_path(path("d/b"), path("c"), false), Err::None); }, false},
      {"move in", [&] { ASSERT_EQ(platform::rename_path(path("c"), path("d/b"), false), Err::None); }, true},
      {"remove", [&] { ASSERT_EQ(platform::remove_file(path("d/b")), Err::None); }, false},
      {"directory", [&] { ASSERT_EQ(platform::make_dir(path("d/sub")), Err::None); }, true},
      {"create and remove",
       [&] {
         // The listing is the same before and after, but the watch must still report it, and not
         // as an addition, since an entry also went away.
         put("d/x", "x");
         ASSERT_EQ(platform::remove_file(path("d/x")), Err::None);
       },
       false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.make();
    // The first call takes the report and the second finds nothing new. added_only() keeps
    // describing the last report until another one replaces it.
    EXPECT_TRUE(watch.changed());
    EXPECT_EQ(watch.added_only(), c.added_only);
    EXPECT_FALSE(watch.changed());
    EXPECT_EQ(watch.added_only(), c.added_only);  // of the last report
  }
  // Writing a file changes no entry.
  put("d/keep", "x");
  EXPECT_TRUE(watch.changed());
  // The name exists already, so just its content changes. Whoever needs to notice new content
  // cannot rely on this watch.
  put("d/keep", "longer");
  EXPECT_FALSE(watch.changed());
  // The directory itself goes: the watch ends.
  std::filesystem::remove_all(path("d"));
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.added_only());
  // Once the directory is gone the watch cannot come back by itself, and changed() keeps answering
  // true as it does for a failed start.
  EXPECT_FALSE(watch.active());
  EXPECT_TRUE(watch.changed());
}

// Only the thread that started a watch is told of its events; any other
// looks each time, and sees a change made by any thread.
TEST_F(FileTest, DirWatchAskedFromAnotherThreadReadsAndSeesEveryChange) {
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  platform::DirWatch watch;
  ASSERT_TRUE(watch.start(path("d")));
  platform::testing::reset_faults();
  std::thread([&] { EXPECT_FALSE(watch.changed()); }).join();
  // The other thread cannot know whether an event is waiting, so it pays one read even though
  // nothing changed.
  EXPECT_EQ(platform::testing::system_calls(platform::testing::Sys::WatchRead), 1);
  std::thread([&] { put("d/a", "x"); }).join();
  // The watch was started by this thread and the file was made by another; the change must still
  // reach it.
  EXPECT_TRUE(watch.changed());
  put("d/b", "x");
  std::thread([&] { EXPECT_TRUE(watch.changed()); }).join();
  // The other thread's call has already taken the report of d/b, so there is one shared state and
  // not one for each thread.
  EXPECT_FALSE(watch.changed());
}

// What the program creates the server's group may read (and write, as the
// umask allows), other accounts never; backups and temporary files stay the
// account's own.
TEST_F(FileTest, CreationModesAreTheGroupsAtMostAndPrivateFilesStay0600) {
  // The two modes are what remains of the requested bits under each umask. For files 0660 & ~022 =
  // 0640 and 0660 & ~002 = 0660; for directories 0770 gives 0750 and 0770. A private 0600 is left
  // whole by both masks.
  struct Case {
    const char* name;
    std::function<Err(const std::string&)> create;
    mode_t under_022, under_002;
  };
  const auto opened = [](Disposition d) {
    return [d](const std::string& p) {
      File f;
      Err e = platform::open_file(p, Share::U, d, f);
      // An uncleared mark would show up as 01000 in the mode compared below.
      if (e == Err::None && f.pending()) e = platform::clear_pending(f);
      return e;
    };
  };
  const Case cases[] = {
      {"open always", opened(Disposition::OpenAlways), 0640, 0660},
      {"create new public", opened(Disposition::CreateNewPublic), 0640, 0660},
      {"create pending, cleared", opened(Disposition::CreatePending), 0640, 0660},
      {"create new", opened(Disposition::CreateNew), 0600, 0600},
      {"write file", [](const std::string& p) { return platform::write_file(p, "x"); }, 0640, 0660},
      {"copy", [this](const std::string& p) { return platform::copy_file(path("source"), p, true); }, 0640, 0660},
      {"copy over", [this](const std::string& p) { return platform::copy_file(path("source"), p, false); }, 0640,
       0660},
      {"directory", [](const std::string& p) { return platform::make_dir(p); }, 0750, 0770},
      {"pending directory, cleared",
       [](const std::string& p) {
         Err e = platform::make_pending_dir(p);
         return e == Err::None ? platform::clear_dir_pending(p) : e;
       },
       0750, 0770},
  };
  // The source gets mode 0600 next, so a copy that arrives with 0640 or 0660 shows that the mode
  // is not taken from the source.
  put("source", "bytes");
  ::chmod(path("source").c_str(), 0600);
  for (mode_t mask : {mode_t{022}, mode_t{002}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mask == 022 ? " under 022" : " under 002"));
      // The name carries the mask in decimal, 18 for 022 and 2 for 002, so each round creates its
      // own file and none is merely reopened with an old mode.
      const std::string p = path(std::string("m") + std::to_string(mask) + "-" + c.name);
      // The umask belongs to the whole process. It is restored before the first assertion, which
      // may leave the test early.
      const mode_t old = ::umask(mask);
      const Err e = c.create(p);
      ::umask(old);
      ASSERT_EQ(e, Err::None);
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mask == 022 ? c.under_022 : c.under_002);
    }
  }
}

TEST_F(FileTest, OpenAlwaysNeverCutsAnExistingFile) {
  File f;
  ASSERT_EQ(platform::open_file(path("always"), Share::U, Disposition::OpenAlways, f), Err::None);
  ASSERT_EQ(f.write_all("keep", 4), Err::None);
  f.close();
  ASSERT_EQ(platform::open_file(path("always"), Share::U, Disposition::OpenAlways, f), Err::None);
  // A size of 4 shows that the second open found the file and left its bytes alone.
  EXPECT_EQ(f.size(), 4);
}

TEST_F(FileTest, CreateNewDoesNotFollowALink) {
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  File f;
  // The link itself occupies the name, even though it points to nothing. Following it would create
  // "target" somewhere the caller did not ask for.
  EXPECT_EQ(platform::open_file(path("link"), Share::U, Disposition::CreateNew, f), Err::Exists);
  EXPECT_FALSE(platform::exists(path("target")));
}

// A static list behind a function, so the report callback can append to it without capturing
// anything.
std::vector<std::string>& refused_links() {
  static std::vector<std::string> paths;
  return paths;
}

// A link planted where a file is expected is neither read nor written
// through, whatever the open, and each refusal is reported by its path.
TEST_F(FileTest, NoOpenFollowsALinkAtTheLastComponent) {
  put("target", "outside");
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  // The dangling link catches opens that may create: if one followed it, "nothing" would come into
  // being, which is checked at the end.
  ASSERT_EQ(::symlink(path("nothing").c_str(), path("dangling").c_str()), 0);
  refused_links().clear();
  platform::set_link_refusal_report([](const std::string& p) { refused_links().push_back(p); });
  const auto open = [this](Share share, Disposition disp) {
    return [=, this](const char* name) {
      File f;
      return platform::open_file(path(name), share, disp, f);
    };
  };
  struct Case {
    const char* what;
    std::function<Err(const char*)> call;
  };
  const Case cases[] = {
      {"read", open(Share::R, Disposition::OpenExisting)},
      {"read sharing write", open(Share::Rw, Disposition::OpenIfThere)},
      {"update", open(Share::U, Disposition::OpenExisting)},
      {"update sharing read", open(Share::Us, Disposition::OpenExisting)},
      {"open always", open(Share::U, Disposition::OpenAlways)},
      {"whole read", [this](const char* name) {
         std::string bytes;
         return platform::read_file(path(name), bytes);
       }},
      {"whole write", [this](const char* name) { return platform::write_file(path(name), "changed"); }},
      {"copy from", [this](const char* name) { return platform::copy_file(path(name), path("copy"), false); }},
      {"copy onto", [this](const char* name) { return platform::copy_file(path("source"), path(name), false); }},
  };
  put("source", "source");
  for (const char* name : {"link", "dangling"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + name);
      // Emptied for each case because the comparison below wants exactly one report, with the path
      // of the link. For the two copies that is the source in one case and the destination in the
      // other.
      refused_links().clear();
      EXPECT_EQ(c.call(name), Err::IsLink);
      EXPECT_EQ(refused_links(), std::vector<std::string>{path(name)});
    }
  }
  // Takes the callback out again, so later tests do not add to the list.
  platform::set_link_refusal_report(nullptr);
  EXPECT_EQ(get("target"), "outside");
  EXPECT_FALSE(platform::exists(path("nothing")));
  // "copy from" was refused at its source, and no empty destination may be left behind.
  EXPECT_FALSE(platform::exists(path("copy")));
}

// An upload is written under U, then held for reading only: the process and
// others may read it, nobody may take it over, and a probe finds it held.
TEST_F(FileTest, LoweredHoldLetsReadersInAndStaysHeld) {
  File held;
  ASSERT_EQ(platform::open_file(path("up"), Share::U, Disposition::CreateNew, held), Err::None);
  ASSERT_EQ(held.write_all("bytes", 5), Err::None);
  ASSERT_EQ(platform::lower_to_reading(held), Err::None);
  // Lowering changes the handle in place from U to Rw, so the same object now refuses writes.
  EXPECT_EQ(held.share(), Share::Rw);
  EXPECT_EQ(held.write_all("x", 1), Err::Denied);
  // Only a handle that may write can be lowered, so a second call is refused and the hold stays as
  // it is.
  EXPECT_EQ(platform::lower_to_reading(held), Err::Denied);
  bool is_held = false;
  ASSERT_EQ(platform::probe_held(path("up"), is_held), Err::None);
  EXPECT_TRUE(is_held);
  for (Share next : kShares) {
    SCOPED_TRACE(share_name(next));
    // Declared inside the loop so that each handle is closed before the next mode is tried;
    // otherwise one allowed open could make the next one Busy.
    File f;
    EXPECT_EQ(platform::open_file(path("up"), next, Disposition::OpenExisting, f),
              may_coexist(Share::Rw, next) ? Err::None : Err::Busy);
  }
  EXPECT_EQ(platform::remove_file(path("up")), Err::Busy);
  EXPECT_EQ(get("up"), "bytes");
  held.close();
  ASSERT_EQ(platform::probe_held(path("up"), is_held), Err::None);
  EXPECT_FALSE(is_held);
  EXPECT_EQ(platform::remove_file(path("up")), Err::None);
}

TEST_F(FileTest, WholeFileHelpers) {
  // The length is given because of the zero byte in the middle; a plain literal would stop after
  // "one".
  put("a", std::string("one\0two\n", 8));
  EXPECT_EQ(get("a"), std::string("one\0two\n", 8));
  put("a", "x");  // replaces, shorter
  EXPECT_EQ(get("a"), "x");
  std::string s = "stale";
  EXPECT_EQ(platform::read_file(path("none"), s), Err::NotFound);
  // A failed read empties the output string, so a caller that ignores the error does not go on
  // with old content.
  EXPECT_EQ(s, "");
  EXPECT_EQ(platform::write_file(path("nodir/a"), "x"), Err::PathNotFound);
}

// Every cell of the share matrix, between two handles of this process.
TEST_F(FileTest, ShareMatrixWithinOneProcess) {
  // The locks have to count per handle. A lock owned by the process as a whole would grant each
  // second open here, and two parts of one program could overwrite each other.
  put("f", "data");
  for (Share held : kShares) {
    File holder;
    ASSERT_EQ(platform::open_file(path("f"), held, Disposition::OpenExisting, holder), Err::None);
    for (Share next : kShares) {
      SCOPED_TRACE(std::string("held ") + share_name(held) + " new " + share_name(next));
      File f;
      Err want = platform_test::may_coexist(held, next) ? Err::None : Err::Busy;
      EXPECT_EQ(platform::open_file(path("f"), next, Disposition::OpenExisting, f), want);
      // A refused open must leave the handle closed, not open without a lock.
      EXPECT_EQ(f.is_open(), want == Err::None);
    }
    holder.close();
    // Closed: every mode opens again.
    for (Share next : kShares) {
      File f;
      EXPECT_EQ(platform::open_file(path("f"), next, Disposition::OpenExisting, f), Err::None);
    }
  }
}

// A file replaced or removed between the open and the lock is not the one
// the caller asked for: the open looks again.
TEST_F(FileTest, OpenChecksTheLockedFileIsStillAtThePath) {
  int runs = 0;
  // Runs `act` in the window of the first open of `name`.
  auto once = [&](const std::string& name, std::function<int()> act) {
    runs = 0;
    // The hook sees the path of each open, but runs counts just those of the chosen name, and act
    // runs on the first of them alone. The count therefore tells how often the open was tried.
    pt::set_open_hook([&runs, this, name, act](const std::string& p) {
      if (p == path(name) && runs++ == 0) {
        ASSERT_EQ(act(), 0);
      }
    });
  };
  put("f", "old");
  put("new", "new");
  once("f", [&] { return ::rename(path("new").c_str(), path("f").c_str()); });
  File f;
  ASSERT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, f), Err::None);
  char buf[8];
  EXPECT_EQ(f.read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "new");
  // The first open got the old file, which the rename then replaced. The check after locking
  // noticed this, and the second try got the new one.
  EXPECT_EQ(runs, 2);
  f.close();

  once("f", [&] { return ::unlink(path("f").c_str()); });
  // The second look finds no file, and OpenExisting must say so instead of returning a handle to
  // the unlinked one.
  EXPECT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::NotFound);
  EXPECT_FALSE(f.is_open());

  // Created anew when the disposition allows it.
  put("g", "old");
  once("g", [&] { return ::unlink(path("g").c_str()); });
  ASSERT_EQ(platform::open_file(path("g"), Share::U, Disposition::OpenAlways, f), Err::None);
  // A size of 0 shows that a new file was made; the unlinked one held the three bytes of "old".
  EXPECT_EQ(f.size(), 0);
  EXPECT_TRUE(platform::exists(path("g")));
}

TEST_F(FileTest, MovedHandleKeepsItsLockAndReleasesOnce) {
  put("f", "data");
  File a;
  ASSERT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, a), Err::None);
  File b(std::move(a));
  // The moved-from handle must be closed. If it still owned the descriptor, destroying it would
  // release the lock that b relies on.
  EXPECT_FALSE(a.is_open());
  File probe;
  EXPECT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, probe), Err::Busy);
  File c;
  c = std::move(b);
  EXPECT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, probe), Err::Busy);
  // Assigning an empty File closes the one c held, and that releases the lock.
  c = File();
  EXPECT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, probe), Err::None);
}

TEST_F(FileTest, HeldFilesCannotBeRemovedOrRenamed) {
  put("f", "data");
  put("g", "other");
  for (Share held : kShares) {
    SCOPED_TRACE(share_name(held));
    File h;
    ASSERT_EQ(platform::open_file(path("f"), held, Disposition::OpenExisting, h), Err::None);
    EXPECT_EQ(platform::remove_file(path("f")), Err::Busy);
    EXPECT_EQ(platform::rename_path(path("f"), path("moved"), false), Err::Busy);
    // A held file is protected as a target too: replacing it would leave the holder with a file
    // that no longer has its name.
    EXPECT_EQ(platform::rename_path(path("g"), path("f"), true), Err::Busy);
    EXPECT_EQ(platform_test::raw_read(path("f")), "data");
    EXPECT_EQ(get("g"), "other");
    EXPECT_FALSE(platform::exists(path("moved")));
  }
  // Nothing is held any more, so what decides now is the last argument: false refuses an existing
  // target, true replaces it.
  EXPECT_EQ(platform::rename_path(path("g"), path("f"), false), Err::Exists);
  EXPECT_EQ(platform::rename_path(path("g"), path("f"), true), Err::None);
  EXPECT_EQ(get("f"), "other");
  EXPECT_FALSE(platform::exists(path("g")));
  EXPECT_EQ(platform::rename_path(path("f"), path("h"), false), Err::None);
  EXPECT_EQ(get("h"), "other");
  // Renaming a file onto itself succeeds and must not remove it as the target to be replaced.
  EXPECT_EQ(platform::rename_path(path("h"), path("h"), true), Err::None);
  EXPECT_EQ(get("h"), "other");
  EXPECT_EQ(platform::remove_file(path("h")), Err::None);
  EXPECT_FALSE(platform::exists(path("h")));
}

TEST_F(FileTest, RemoveAndRenameErrors) {
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  EXPECT_EQ(platform::remove_file(path("none")), Err::NotFound);
  EXPECT_EQ(platform::remove_file(path("nodir/none")), Err::PathNotFound);
  // A directory is refused here and needs remove_dir(), which in turn refuses files.
  EXPECT_EQ(platform::remove_file(path("d")), Err::Denied);
  EXPECT_EQ(platform::rename_path(path("none"), path("x"), false), Err::NotFound);
  put("f", "x");
  EXPECT_EQ(platform::rename_path(path("f"), path("nodir/x"), false), Err::PathNotFound);
  // Replacing or not makes no difference when the target's directory is missing, and the source
  // must stay.
  EXPECT_EQ(platform::rename_path(path("f"), path("nodir/x"), true), Err::PathNotFound);
  EXPECT_EQ(get("f"), "x");
  // A read-only file that nobody holds may still be removed.
  ASSERT_EQ(::chmod(path("f").c_str(), 0400), 0);
  // On Unix the right to remove a name comes from the directory, not from the file's own mode.
  EXPECT_EQ(platform::remove_file(path("f")), Err::None);
  // Directories are renamed as they are.
  EXPECT_EQ(platform::rename_path(path("d"), path("d2"), false), Err::None);
  EXPECT_TRUE(platform::is_dir(path("d2")));
}

// Logs carry the system's number of the last failure: a real one, an
// injected one by its kind, and neither forgotten by a call that succeeds.
TEST_F(FileTest, LastErrorNumberIsTheLastFailuresSystemNumber) {
  platform::File f;
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  struct Case {
    const char* what;
    std::function<Err()> call;
    Err err;
    int number;
  } cases[] = {
      {"missing file", [&] { return platform::open_file(path("none"), Share::R, Disposition::OpenExisting, f); },
       Err::NotFound, ENOENT},
      {"existing name", [&] { return platform::make_dir(path("d")); }, Err::Exists, EEXIST},
      {"injected denial",
       [&] {
         // An injected failure sets a matching system number as well: Denied gives EACCES, and the
         // default Other gives EIO.
         pt::fail_nth(pt::Op::Open, 1, Err::Denied);
         return platform::open_file(path("d/x"), Share::U, Disposition::OpenAlways, f);
       },
       Err::Denied, EACCES},
      {"injected other",
       [&] {
         pt::fail_nth(pt::Op::Write, 1);
         return platform::write_file(path("d/x"), "x");
       },
       Err::Other, EIO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.err) << c.what;
    EXPECT_EQ(platform::last_error_number(), c.number) << c.what;
    // This success lies between the failure and the second check, so the number can still be
    // logged after cleanup calls that worked.
    EXPECT_EQ(platform::write_file(path("d/ok"), "fine"), Err::None);
    EXPECT_EQ(platform::last_error_number(), c.number) << c.what << ", after a success";
  }
}

TEST_F(FileTest, ReadOnlyFileHeldIsStillBusyForRemoval) {
  put("f", "x");
  ASSERT_EQ(::chmod(path("f").c_str(), 0400), 0);
  // An account that ignores modes can write the file anyway, and the case under test would not
  // arise.
  if (::access(path("f").c_str(), W_OK) == 0) GTEST_SKIP() << "running with privileges that ignore modes";
  File h;
  ASSERT_EQ(platform::open_file(path("f"), Share::R, Disposition::OpenExisting, h), Err::None);
  // The file cannot be opened for writing, yet removal still has to find out that it is held and
  // answer Busy, not Denied.
  EXPECT_EQ(platform::remove_file(path("f")), Err::Busy);
  EXPECT_TRUE(platform::exists(path("f")));
}

TEST_F(FileTest, RemovingALinkLeavesItsTarget) {
  put("target", "data");
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  File h;
  ASSERT_EQ(platform::open_file(path("target"), Share::U, Disposition::OpenExisting, h), Err::None);
  // The hold is on the target and not on the link's name, so removing the link is allowed while
  // the target is in use.
  EXPECT_EQ(platform::remove_file(path("link")), Err::None);
  EXPECT_FALSE(platform::exists(path("link")));
  h.close();
  EXPECT_EQ(get("target"), "data");
}

TEST_F(FileTest, Directories) {
  EXPECT_EQ(platform::make_dir(path("d")), Err::None);
  EXPECT_EQ(platform::make_dir(path("d")), Err::Exists);
  EXPECT_EQ(platform::make_dir(path("x/y")), Err::PathNotFound);
  EXPECT_TRUE(platform::is_dir(path("d")));
  put("d/f", "x");
  // A directory that still has entries is refused with Other, so the removal does not reach into
  // its contents.
  EXPECT_EQ(platform::remove_dir(path("d")), Err::Other);  // not empty
  EXPECT_EQ(platform::remove_dir(path("d/f")), Err::Denied);
  EXPECT_EQ(platform::remove_file(path("d/f")), Err::None);
  EXPECT_EQ(platform::remove_dir(path("d")), Err::None);
  EXPECT_EQ(platform::remove_dir(path("d")), Err::NotFound);
  EXPECT_FALSE(platform::exists(path("d")));
}

TEST_F(FileTest, ListingIsSortedAndMarksKinds) {
  for (const char* n : {"b", "a", "C", "\x95\x5C", "a.txt", "z"}) put(n, "x");
  ASSERT_EQ(platform::make_dir(path("dir")), Err::None);
  ASSERT_EQ(::symlink("dir", path("dlink").c_str()), 0);
  ASSERT_EQ(::symlink("a", path("flink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::list_dir(dir_, entries), Err::None);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The order is that of unsigned bytes: "C" comes before "a", and 0x95 after "z". Comparing
  // signed characters would put the last name first.
  EXPECT_THAT(names, ::testing::ElementsAre("C", "a", "a.txt", "b", "dangling", "dir", "dlink", "flink", "z",
                                            "\x95\x5C"));
  // A name that is not listed gives a default entry, which the checks for false cannot tell from a
  // real one; the name list above has already shown that all are present.
  auto find = [&](const std::string& n) {
    for (const auto& e : entries)
      if (e.name == n) return e;
    return platform::DirEntry{};
  };
  EXPECT_TRUE(find("dir").is_dir);
  EXPECT_FALSE(find("dir").is_symlink);
  EXPECT_TRUE(find("dlink").is_symlink);
  // For a link, is_dir describes what it points to, so a walker that must not leave the tree has
  // to look at is_symlink as well.
  EXPECT_TRUE(find("dlink").is_dir);
  EXPECT_TRUE(find("flink").is_symlink);
  EXPECT_FALSE(find("flink").is_dir);
  EXPECT_TRUE(find("dangling").is_symlink);
  EXPECT_FALSE(find("a").is_dir);
  EXPECT_FALSE(find("a").is_symlink);

  EXPECT_EQ(platform::list_dir(path("none"), entries), Err::NotFound);
  // The list was full from the call above; a failed listing has to clear it, so old entries are
  // not mistaken for a result.
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(platform::list_dir(path("none/deeper"), entries), Err::PathNotFound);
  // Listing a file is reported like a missing directory.
  EXPECT_EQ(platform::list_dir(path("a"), entries), Err::PathNotFound);
}

TEST_F(FileTest, StatReportsLinksAsLinks) {
  put("f", "12345");
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  ASSERT_EQ(::symlink("f", path("flink").c_str()), 0);
  ASSERT_EQ(::symlink("d", path("dlink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  platform::Stat st;
  ASSERT_EQ(platform::stat_path(path("f"), st), Err::None);
  EXPECT_TRUE(st.exists);
  EXPECT_FALSE(st.is_dir);
  EXPECT_FALSE(st.is_symlink);
  EXPECT_EQ(st.size, 5);
  EXPECT_NE(st.inode, 0u);
  ASSERT_EQ(platform::stat_path(path("flink"), st), Err::None);
  EXPECT_TRUE(st.is_symlink);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.size, 1);  // the link's own size
  ASSERT_EQ(platform::stat_path(path("dlink"), st), Err::None);
  EXPECT_TRUE(st.is_symlink);
  // Two views are mixed here: is_symlink and size describe the link, while is_dir follows it.
  EXPECT_TRUE(st.is_dir);
  ASSERT_EQ(platform::stat_path(path("dangling"), st), Err::None);
  EXPECT_TRUE(st.is_symlink);
  // A dangling link counts as existing because its name is taken, in keeping with CreateNew, which
  // refuses such a name.
  EXPECT_TRUE(platform::exists(path("dangling")));
  EXPECT_EQ(platform::stat_path(path("none"), st), Err::NotFound);
  // Filled in by the calls before, so the failed call must have reset it.
  EXPECT_FALSE(st.exists);
  EXPECT_EQ(platform::stat_path(path("x/none"), st), Err::PathNotFound);
  EXPECT_TRUE(platform::is_dir(path("dlink")));
  EXPECT_FALSE(platform::is_dir(path("flink")));
}

// The parameter is the size of the file to copy, in bytes.
class CopyTest : public platform_test::TempDirTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CopyTest, CopiesEveryByte) {
  std::string data(GetParam(), '\0');
  // Without i / 251 the bytes would repeat every 256, and a block copied twice or in the wrong
  // place could go unnoticed. With it byte 0 is 0 but byte 256 is 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  put("src", data);
  ASSERT_EQ(platform::copy_file(path("src"), path("dst"), true), Err::None);
  // Compared as a bool so that a failure does not print megabytes of data.
  EXPECT_TRUE(get("dst") == data);
  // Over a longer file without fail_if_exists: cut to the source's size.
  put("long", std::string(GetParam() + 5000, 'x'));
  ASSERT_EQ(platform::copy_file(path("src"), path("long"), false), Err::None);
  EXPECT_TRUE(get("long") == data);
}

// Empty and one byte, then one below, at and one above both 10240 and 65536, where an error at a
// buffer's edge would show, and a large file.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyTest,
                         ::testing::Values(0, 1, 10239, 10240, 10241, 65535, 65536, 65537, 5 * 1024 * 1024));

TEST_F(FileTest, CopyErrors) {
  put("src", "data");
  put("dst", "old");
  EXPECT_EQ(platform::copy_file(path("src"), path("dst"), true), Err::Exists);
  // With the last argument true an existing destination is refused before its content is touched.
  EXPECT_EQ(get("dst"), "old");
  EXPECT_EQ(platform::copy_file(path("none"), path("x"), true), Err::NotFound);
  EXPECT_FALSE(platform::exists(path("x")));
  EXPECT_EQ(platform::copy_file(path("nodir/none"), path("x"), true), Err::PathNotFound);
  EXPECT_EQ(platform::copy_file(path("src"), path("nodir/x"), true), Err::PathNotFound);
  EXPECT_EQ(platform::copy_file(path("src"), path("nodir/x"), false), Err::PathNotFound);
  {
    File h;
    ASSERT_EQ(platform::open_file(path("src"), Share::U, Disposition::OpenExisting, h), Err::None);
    // The copy needs to read the source, and a holder with U shuts readers out. The destination
    // must not appear either.
    EXPECT_EQ(platform::copy_file(path("src"), path("x"), true), Err::Busy);
    EXPECT_FALSE(platform::exists(path("x")));
  }
  {
    File h;
    ASSERT_EQ(platform::open_file(path("dst"), Share::R, Disposition::OpenExisting, h), Err::None);
    // Even a holder that only reads blocks the overwrite, since its content would change under it.
    EXPECT_EQ(platform::copy_file(path("src"), path("dst"), false), Err::Busy);
  }
  EXPECT_EQ(get("dst"), "old");
}

TEST_F(FileTest, CopyReadErrorIsNotTheEnd) {
  put("src", std::string(200000, 'a'));
  // The second read fails after some data has gone over. Treating that as the end of the file
  // would leave a short copy and report success.
  pt::fail_nth(pt::Op::CopyRead, 2);
  EXPECT_EQ(platform::copy_file(path("src"), path("dst"), true), Err::Other);
  EXPECT_FALSE(platform::exists(path("dst")));
  pt::fail_nth(pt::Op::CopyWrite, 3);
  EXPECT_EQ(platform::copy_file(path("src"), path("dst"), false), Err::Other);
  // A failed write also removes the partial destination, here with the last argument false.
  EXPECT_FALSE(platform::exists(path("dst")));
  // Each injected fault strikes once, so the same copy now succeeds, and with true it also proves
  // that no remnant has the name.
  EXPECT_EQ(platform::copy_file(path("src"), path("dst"), true), Err::None);
  EXPECT_EQ(get("dst").size(), 200000u);
}

TEST_F(FileTest, ARealReadErrorFailsTheCopy) {
  // Reading a process's memory at address 0 fails with an I/O error.
  Err e = platform::copy_file("/proc/self/mem", path("dst"), true);
  if (e == Err::Denied || e == Err::NotFound) GTEST_SKIP() << "no /proc/self/mem here";
  EXPECT_EQ(e, Err::Other);
  EXPECT_FALSE(platform::exists(path("dst")));
}

// Each operation counts its calls and fails on the chosen one, without side effects.
TEST_F(FileTest, FaultInjectionForEachOperation) {
  put("f", "0123456789");
  put("c", "to copy");
  ASSERT_EQ(platform::make_dir(path("d")), Err::None);
  File h;
  ASSERT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, h), Err::None);
  char buf[4];
  // call has to work when repeated, as it runs three times: counted, failing, and working again.
  // unchanged checks after the failing run that nothing happened on disk or to the handle.
  struct Case {
    pt::Op op;
    std::function<Err()> call;
    std::function<void()> unchanged;
  };
  std::vector<Case> cases = {
      {pt::Op::Open,
       [&] {
         File f;
         return platform::open_file(path("new"), Share::U, Disposition::CreateNew, f);
       },
       [&] { EXPECT_FALSE(platform::exists(path("new"))); }},
      {pt::Op::Read, [&] { return h.read(buf, 1) == 1 ? Err::None : Err::Other; },
       [&] { EXPECT_EQ(h.tell(), 0); }},
      {pt::Op::Write, [&] { return h.write_all("ab", 2); }, [&] { EXPECT_EQ(h.tell(), 0); }},
      {pt::Op::Seek, [&] { return h.seek(3); }, [&] { EXPECT_EQ(h.tell(), 0); }},
      {pt::Op::Truncate, [&] { return h.truncate(2); }, [&] { EXPECT_EQ(h.size(), 10); }},
      {pt::Op::Copy, [&] { return platform::copy_file(path("d/../c"), path("copy"), true); },
       [&] { EXPECT_FALSE(platform::exists(path("copy"))); }},
      {pt::Op::Rename,
       [&] {
         // Made anew on each run, since a successful rename takes the file away.
         put("r", "x");
         return platform::rename_path(path("r"), path("r2"), false);
       },
       [&] { EXPECT_FALSE(platform::exists(path("r2"))); }},
      {pt::Op::Remove,
       [&] {
         put("r", "x");
         return platform::remove_file(path("r"));
       },
       [&] { EXPECT_TRUE(platform::exists(path("r"))); }},
      {pt::Op::Mkdir, [&] { return platform::make_dir(path("m")); },
       [&] { EXPECT_FALSE(platform::exists(path("m"))); }},
      {pt::Op::Mark,
       [&] {
         put("pm", "x");
         ::chmod(path("pm").c_str(), 01600);
         File m;
         // Us is a mode that may write, which clear_pending() demands. An error of this open is
         // passed on so that it is not taken for the result of the clearing.
         if (Err e = platform::open_file(path("pm"), Share::Us, Disposition::OpenExisting, m); e != Err::None) return e;
         return platform::clear_pending(m);
       },
       [&] {
         struct stat st;
         ASSERT_EQ(::stat(path("pm").c_str(), &st), 0);
         EXPECT_NE(st.st_mode & S_ISVTX, 0u);
       }},
  };
  // Brings files and handle back to the starting state. Most of the removals find nothing, which
  // is why their results are dropped; restoring the size to 10 undoes the truncate case.
  auto undo = [&] {
    (void)platform::remove_file(path("new"));
    (void)platform::remove_file(path("copy"));
    (void)platform::remove_file(path("r2"));
    (void)platform::remove_dir(path("m"));
    ASSERT_EQ(h.seek(0), Err::None);
    ASSERT_EQ(h.truncate(10), Err::None);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    pt::reset_faults();
    // The reset clears the counters as well, so the count of 1 below belongs to this case's call
    // alone.
    EXPECT_EQ(pt::calls(c.op), 0);
    EXPECT_EQ(c.call(), Err::None);
    EXPECT_EQ(pt::calls(c.op), 1);
    undo();
    // Counted from now: the next call fails with the chosen error and changes nothing.
    int before = pt::calls(c.op);
    // The number counts from this call on, not from the reset, so 1 means the very next one.
    // undo() has itself called seek and truncate, hence the count is compared with before and not
    // with a fixed number.
    pt::fail_nth(c.op, 1, Err::Denied);
    EXPECT_EQ(c.call(), c.op == pt::Op::Read ? Err::Other : Err::Denied);
    // The failing call is counted too.
    EXPECT_EQ(pt::calls(c.op), before + 1);
    c.unchanged();
    // Then calls work again.
    EXPECT_EQ(c.call(), Err::None);
    undo();
  }
}

// Whole-file helpers go through the same counted operations as single calls, so a fault can be
// aimed at a step inside them. The counts here fix how many opens, reads and writes such a call
// makes.
TEST_F(FileTest, FaultCountsOfCompositeCalls) {
  put("f", "x");
  pt::reset_faults();
  std::string s;
  ASSERT_EQ(platform::read_file(path("f"), s), Err::None);
  EXPECT_EQ(pt::calls(pt::Op::Open), 1);
  EXPECT_EQ(pt::calls(pt::Op::Read), 1);
  ASSERT_EQ(platform::write_file(path("f"), "y"), Err::None);
  EXPECT_EQ(pt::calls(pt::Op::Open), 2);
  EXPECT_EQ(pt::calls(pt::Op::Write), 1);
  ASSERT_EQ(platform::remove_dir(path("none")), Err::NotFound);
  // remove_dir() shares its counter with remove_file(), and a call that finds nothing still
  // counts.
  EXPECT_EQ(pt::calls(pt::Op::Remove), 1);

  pt::fail_nth(pt::Op::Write, 1);
  EXPECT_EQ(platform::write_file(path("f"), "zzz"), Err::Other);
  // The failed write leaves the old byte in place, so the file was not cut before the write.
  EXPECT_EQ(get("f"), "y");
  pt::fail_nth(pt::Op::Read, 1);
  EXPECT_EQ(platform::read_file(path("f"), s), Err::Other);
  // Two faults pending for one operation.
  pt::reset_faults();
  // Both numbers count from the same point: of the four calls below, the first and the third fail,
  // while the second and the fourth go through.
  pt::fail_nth(pt::Op::Mkdir, 1);
  pt::fail_nth(pt::Op::Mkdir, 3);
  EXPECT_EQ(platform::make_dir(path("a")), Err::Other);
  EXPECT_EQ(platform::make_dir(path("b")), Err::None);
  EXPECT_EQ(platform::make_dir(path("c")), Err::Other);
  EXPECT_EQ(platform::make_dir(path("d")), Err::None);
  pt::fail_nth(pt::Op::Mkdir, 1);
  // A reset also drops faults that have not struck yet, so the next make_dir() succeeds.
  pt::reset_faults();
  EXPECT_EQ(pt::calls(pt::Op::Mkdir), 0);
  EXPECT_EQ(platform::make_dir(path("e")), Err::None);
}

class HookTest : public platform_test::TempDirTest {};

TEST_F(HookTest, ClockAndLocalTime) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  pt::set_clock(86400 * 365 + 3600 * 13 + 61);  // 1971-01-01 13:01:01, a Friday
  EXPECT_EQ(platform::now(), 86400 * 365 + 3600 * 13 + 61);
  platform::LocalTime t = platform::local_now();
  EXPECT_EQ(t.year, 1971);
  // Months count from 1 and years are whole, unlike the fields of struct tm; weekdays count from
  // Sunday as 0, so Friday is 5.
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.weekday, 5);
  // 2000 is divisible by 400 and therefore a leap year, which a rule that skips all century years
  // would miss.
  t = platform::local_time(951782400);  // 2000-02-29 00:00:00, a Tuesday
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.weekday, 2);
  // An empty value returns to the real clock; without it now() would keep giving the fixed time.
  pt::set_clock(std::nullopt);
  // Between two readings of the real clock, however long the machine keeps
  // this process waiting between them.
  const std::time_t real_before = std::time(nullptr);
  const std::time_t now = platform::now();
  const std::time_t real_after = std::time(nullptr);
  EXPECT_LE(real_before, now);
  EXPECT_LE(now, real_after);
}

TEST_F(HookTest, SleepGoesThroughTheHook) {
  std::vector<int> slept;
  // With a hook set, the seconds are recorded and no time passes, so the 30 below costs nothing.
  pt::set_sleep_hook([&](int s) { slept.push_back(s); });
  platform::sleep_seconds(1);
  platform::sleep_seconds(30);
  EXPECT_THAT(slept, ::testing::ElementsAre(1, 30));
  pt::set_sleep_hook(nullptr);
  platform::sleep_seconds(0);  // no hook, no wait
  // Milliseconds have a hook of their own; without it a short sleep is real.
  pt::set_sleep_ms_hook([&](int ms) { slept.push_back(-ms); });
  // The hook stores the negative value, so -7 in the shared list shows that the millisecond hook
  // ran and not the one for seconds.
  platform::sleep_milliseconds(7);
  EXPECT_THAT(slept, ::testing::ElementsAre(1, 30, -7));
  pt::reset_all();
  const std::int64_t before = platform::clock_nanoseconds();
  platform::sleep_milliseconds(2);
  // Only the lower bound of 2 ms is checked, because a busy machine may take longer.
  EXPECT_GE(platform::clock_nanoseconds() - before, 2000000);
}

TEST_F(HookTest, EnvironmentOverride) {
  ::setenv("TLV_PLATFORM_TEST_VAR", "real", 1);
  EXPECT_EQ(platform::get_env("TLV_PLATFORM_TEST_VAR"), "real");
  pt::set_env(std::vector<std::pair<std::string, std::string>>{{"QUERY_STRING", "a=1"}, {"EMPTY", ""}});
  EXPECT_EQ(platform::get_env("QUERY_STRING"), "a=1");
  EXPECT_EQ(platform::get_env("EMPTY"), "");
  // The override replaces the whole environment: a variable that is really set but not in the list
  // counts as missing. An empty value, as for EMPTY, is still a value.
  EXPECT_EQ(platform::get_env("TLV_PLATFORM_TEST_VAR"), std::nullopt);
  pt::set_env(std::nullopt);
  EXPECT_EQ(platform::get_env("TLV_PLATFORM_TEST_VAR"), "real");
  ::unsetenv("TLV_PLATFORM_TEST_VAR");
  EXPECT_EQ(platform::get_env("TLV_PLATFORM_TEST_VAR"), std::nullopt);
}

TEST_F(HookTest, StandardStreams) {
  std::string out;
  pt::capture_stdout(&out);
  EXPECT_EQ(platform::stdout_write("Content-Type: text/html\n\n<p>\x95\x5C</p>\r\nend"), Err::None);
  EXPECT_EQ(platform::stdout_flush(), Err::None);
  // The translation looks at "\n" alone, so an existing "\r\n" becomes "\r\r\n" and the final
  // "end" gets no line break.
  EXPECT_EQ(out, "Content-Type: text/html\r\n\r\n<p>\x95\x5C</p>\r\r\nend");
  pt::capture_stdout(nullptr);

  pt::set_stdin(std::string("a\nb\r\n\0z", 7));
  char buf[4];
  // The first read ends between "\r" and "\n". Input is passed on untranslated, so the split needs
  // no special care, and the last three bytes arrive as they are.
  EXPECT_EQ(platform::stdin_read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "a\nb\r");
  EXPECT_EQ(platform::stdin_read(buf, 4), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("\n\0z", 3));
  EXPECT_EQ(platform::stdin_read(buf, 4), 0);
}

TEST_F(HookTest, DiscardDropsAtMostWhatItIsToldAndCountsWhatWasRead) {
  pt::set_stdin(std::string(100000, 'x'));
  char buf[10];
  EXPECT_EQ(platform::stdin_read(buf, sizeof buf), 10);
  EXPECT_EQ(platform::stdin_bytes_read(), 10);
  EXPECT_EQ(platform::stdin_discard(70000, 1000), 70000);
  // Discarded bytes count as read: 10 + 70000.
  EXPECT_EQ(platform::stdin_bytes_read(), 70010);
  // The input ends before the count does.
  EXPECT_EQ(platform::stdin_discard(1 << 20, 1000), 29990);
  EXPECT_EQ(platform::stdin_discard(10, 1000), 0);
  pt::set_stdin(std::string("ab"));
  // New input starts the count again.
  EXPECT_EQ(platform::stdin_bytes_read(), 0);
}

// A writer that keeps the pipe open without sending the rest: the time limit
// ends the wait with what came.
TEST_F(HookTest, DiscardOfAStalledPipeEndsAtTheTimeLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The real standard input is kept here and put back at the end, so later tests do not read from
  // this pipe.
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "hello", 5), 5);
  // The write end is still open, so a plain read would wait for more after the five bytes. The
  // limit of 50 milliseconds ends the wait.
  EXPECT_EQ(platform::stdin_discard(1000, 50), 5);
  ::close(fds[1]);
  EXPECT_EQ(platform::stdin_discard(1000, 50), 0);  // the end of the input
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

// Standard output moved to a pipe for the length of a test.
class StdoutPipe {
 public:
  // After the constructor, standard output is the only write end this process has, which taken()
  // relies on: putting the old output back closes the pipe for writing.
  StdoutPipe() {
    if (::pipe(fds_) != 0) return;
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[1], STDOUT_FILENO);
    ::close(fds_[1]);
  }
  // Restoring twice does no harm, so it does not matter whether taken() has run before.
  ~StdoutPipe() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
  }
  // What has been written so far (the pipe's reader never blocks).
  std::string taken() {
    ::dup2(saved_, STDOUT_FILENO);  // the writer's end closes: read to the end
    std::string s;
    char buf[4096];
    // From here on output goes to the real standard output again, so each object can be asked
    // once, after the writes to be checked.
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(HookTest, CollectedOutputWaitsForTheFlush) {
  StdoutPipe pipe;
  platform::stdout_collect();
  EXPECT_EQ(platform::stdout_write("Content-Type: text/html\n\n"), Err::None);
  EXPECT_EQ(platform::stdout_write("<p>a</p>\n"), Err::None);
  // Both writes reported success although nothing has left yet. A failure can therefore surface as
  // late as the flush, whose result has to be checked.
  EXPECT_EQ(pt::calls(pt::Op::Output), 0);
  EXPECT_EQ(platform::stdout_flush(), Err::None);
  EXPECT_EQ(platform::stdout_flush(), Err::None);  // nothing pending: no write
  // Two writes and two flushes make one system write, as the second flush had nothing pending.
  EXPECT_EQ(pt::calls(pt::Op::Output), 1);
  EXPECT_EQ(pipe.taken(), "Content-Type: text/html\r\n\r\n<p>a</p>\r\n");
  pt::reset_all();
}

// After a block was lost nothing follows it, so no response goes out with a gap.
TEST_F(HookTest, NothingIsWrittenAfterAFailedOutputWrite) {
  StdoutPipe pipe;
  platform::stdout_collect();
  EXPECT_EQ(platform::stdout_write("first\n"), Err::None);
  pt::fail_nth(pt::Op::Output, 1);
  EXPECT_EQ(platform::stdout_flush(), Err::Other);
  // The failure is remembered: this write is refused at once, though the injected fault has
  // already been used up.
  EXPECT_EQ(platform::stdout_write("second\n"), Err::Other);
  EXPECT_EQ(platform::stdout_flush(), Err::Other);
  EXPECT_EQ(pipe.taken(), "");
  pt::reset_all();  // writes go out again
  StdoutPipe again;
  // Arrives without a flush, so reset_all() has also ended the collecting and not just the failed
  // state.
  EXPECT_EQ(platform::stdout_write("third\n"), Err::None);
  EXPECT_EQ(again.taken(), "third\r\n");
}

TEST_F(HookTest, ProcessFacts) {
  EXPECT_EQ(platform::process_id(), static_cast<int>(::getpid()));
  std::string self = platform::program_path();
  // Ties the test to the name of its own program; renaming the test binary means changing this
  // too.
  EXPECT_THAT(self, ::testing::EndsWith("/platform_tests"));
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(platform::random_bytes(a, sizeof a), Err::None);
  ASSERT_EQ(platform::random_bytes(b, sizeof b), Err::None);
  // Two draws of 32 random bytes are equal with a chance of 1 in 2 to the power of 256, so
  // equality would mean that the source repeats itself.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // Asking for zero bytes succeeds even with a null buffer.
  EXPECT_EQ(platform::random_bytes(nullptr, 0), Err::None);
  EXPECT_STREQ(platform::err_name(Err::PathNotFound), "PathNotFound");
}

}  // namespace
