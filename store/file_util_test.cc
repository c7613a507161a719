/*
 * Runs the file helpers against real files in a scratch directory that the fixture makes for every
 * test. Results are checked three ways: the return value, the error number where the cause
 * matters, and the state left on disk, which is read through the standard library rather than
 * through the helpers. A hook records every sleep the helpers ask for, so the retry rules are
 * tested by the recorded list. Failures that real files do not easily produce are injected by
 * telling the platform layer which call of an operation must fail. The last test starts real
 * processes, since share modes are the only locking between them.
 */
#include "platform/scratch_dir_test_support.h"
#include "store/file_util.h"
#include "store/process_state_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the helpers
// inherit the environment of the test.
extern char** environ;

namespace tlv {
namespace {

namespace fs = std::filesystem;
using platform::Disposition;
using platform::File;
using platform::Share;

class FileUtilTest : public ::testing::Test {
 protected:
  // An ASSERT failing in here keeps the test body from running, so no test works with an empty
  // root_.
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(scratch_.make("tlv_file_util_"));
    root_ = scratch_.path();
    // The hook captures this, so it must not be called once the fixture is gone.
    platform::testing::set_sleep_hook([this](int s) { sleeps_.push_back(s); });
    // Clears the error number, since a success leaves it as it was and a value from an earlier
    // test could satisfy a check.
    file_set_last_error(FileErr::None);
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    scratch_.remove();
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates the parent directories first because ofstream does not. An existing file is truncated,
  // and the temporary stream is closed at the end of the statement, so the test itself does not
  // keep the file open.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, just as an empty file does; use there() or fs::file_size
  // where the difference matters.
  std::string get(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Looks at the entry itself without following it, so a link counts as there even when its target
  // is gone.
  bool there(const std::string& rel) const { return fs::exists(fs::symlink_status(path(rel))); }
  // Every path under a directory, relative, sorted.
  std::vector<std::string> tree(const std::string& rel) const {
    std::vector<std::string> out;
    // The iterator throws for a missing directory, which fails the test. It does not descend into
    // links, and fs::relative resolves them: a link dst/s to outside would be listed as
    // ../outside/ and not as s/.
    for (auto it = fs::recursive_directory_iterator(path(rel)); it != fs::recursive_directory_iterator(); ++it)
      out.push_back(fs::relative(it->path(), path(rel)).string() + (it->is_directory() ? "/" : ""));
    // The iteration order is unspecified, so the list is sorted to be comparable. A directory
    // comes before its content: s/ then s/b.
    std::sort(out.begin(), out.end());
    return out;
  }
  // True when nobody holds the file: an update open sharing nothing works.
  bool unheld(const std::string& rel) {
    File f;
    // OpenExisting keeps the probe from creating the file, so a missing file gives false too.
    return platform::open_file(path(rel), Share::U, Disposition::OpenExisting, f) == platform::Err::None;
  }

  platform_test::ScratchDir scratch_;
  std::string root_;
  // The seconds of each sleep asked for, in order. Its length tells how often a helper waited.
  std::vector<int> sleeps_;
};

// The length is the seed, so a size gives the same bytes in every run and a failure can be
// repeated.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// --- retrying opens -------------------------------------------------------

class HeldFileTest : public FileUtilTest {
 protected:
  // The base SetUp has to come first, as put() and path() need root_. The holder shares nothing,
  // so it stands in the way of readers and updaters alike.
  void SetUp() override {
    FileUtilTest::SetUp();
    put("data", "abc");
    ASSERT_EQ(platform::open_file(path("data"), Share::U, Disposition::OpenExisting, holder_), platform::Err::None);
  }
  File holder_;
  File f_;
};

TEST_F(HeldFileTest, ReadRetrySleepsBetweenTriesThenReportsBusy) {
  EXPECT_EQ(file_open_read_retry(path("data"), {.tries = 3, .wait_seconds = 1}, false, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  // Three tries give two sleeps: a read open does not wait after its last try.
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(1, 1));
  EXPECT_FALSE(f_.is_open());
}

TEST_F(HeldFileTest, ReadRetrySharingWriteIsRefusedToo) {
  // Sharing writing does not help the reader, because it is the holder that refuses to share.
  EXPECT_EQ(file_open_read_retry(path("data"), {.tries = 2, .wait_seconds = 5}, true, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(5));
}

TEST_F(HeldFileTest, ExclusiveRetrySleepsAfterEveryTry) {
  EXPECT_EQ(file_open_exclusive_retry(path("data"), {.tries = 3, .wait_seconds = 1}, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  // Three tries give three sleeps here, one more than for a read open, since the update open also
  // waits after the last failure.
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(1, 1, 1));
}

TEST_F(HeldFileTest, SharedUpdateOpenFailsAtOnce) {
  // Three tries are allowed, yet the empty sleep list below shows that none of them is followed by
  // a wait.
  EXPECT_EQ(file_open_shared_read(path("data"), 3, FileAccess::ReadWrite, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(HeldFileTest, OpensWhenTheHolderLetsGoBetweenTries) {
  // Replaces the hook of the fixture, so it has to record the sleep itself. The first try finds
  // the file held, the sleep releases it and the second try succeeds: one sleep out of three
  // tries.
  platform::testing::set_sleep_hook([this](int s) {
    sleeps_.push_back(s);
    holder_.close();
  });
  ASSERT_EQ(file_open_read_retry(path("data"), {.tries = 3, .wait_seconds = 1}, false, f_), 0);
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(1));
  char buf[8];
  EXPECT_EQ(file_read(f_, buf, sizeof buf), 3);
}

TEST_F(HeldFileTest, NoTriesFailsWithoutOpening) {
  // With the holder gone the file could be opened, so the failures below come from the try count
  // alone. Zero and negative counts both end as Busy without a sleep.
  holder_.close();
  EXPECT_EQ(file_open_read_retry(path("data"), {.tries = 0, .wait_seconds = 1}, false, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  EXPECT_EQ(file_open_exclusive_retry(path("data"), {.tries = -1, .wait_seconds = 1}, f_), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  EXPECT_EQ(file_open_shared_read(path("data"), 0, FileAccess::ReadWrite, f_), kFileFailed);
  EXPECT_FALSE(f_.is_open());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileUtilTest, ReadRetryOfMissingFileFailsAtOnceAsNotFound) {
  File f;
  EXPECT_EQ(file_open_read_retry(path("missing"), {.tries = 3, .wait_seconds = 1}, false, f), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
  // A missing directory is reported like a missing file. Waiting cures neither, so the sleep list
  // stays empty over both calls.
  EXPECT_EQ(file_open_read_retry(path("no/dir/file"), {.tries = 3, .wait_seconds = 1}, true, f), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileUtilTest, ReadersShareButBlockAnUpdate) {
  put("data", "x");
  File a, b, c;
  ASSERT_EQ(file_open_read_retry(path("data"), {.tries = 1, .wait_seconds = 1}, false, a), 0);
  ASSERT_EQ(file_open_read_retry(path("data"), {.tries = 1, .wait_seconds = 1}, false, b), 0);
  // Both readers are still open at this point; the update open shares nothing and therefore fails
  // against them.
  EXPECT_EQ(file_open_exclusive_retry(path("data"), {.tries = 2, .wait_seconds = 1}, c), kFileFailed);
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(1, 1));
}

TEST_F(FileUtilTest, UpdateOpensCreateMissingDirectoriesWithOneTry) {
  File f;
  // With a single try allowed, creating the directories must not use up the try or cost a sleep.
  // The second open uses another path so that it has directories of its own to create.
  ASSERT_EQ(file_open_exclusive_retry(path("a/b/c/data"), {.tries = 1, .wait_seconds = 1}, f), 0);
  EXPECT_TRUE(fs::is_regular_file(path("a/b/c/data")));
  File g;
  ASSERT_EQ(file_open_shared_read(path("d/e/data"), 1, FileAccess::ReadWrite, g), 0);
  EXPECT_TRUE(fs::is_regular_file(path("d/e/data")));
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileUtilTest, SharedUpdateOpenLetsOthersRead) {
  put("data", "x");
  File w, r;
  ASSERT_EQ(file_open_shared_read(path("data"), 1, FileAccess::ReadWrite, w), 0);
  EXPECT_EQ(file_write_all(w, "y", 1), 0);
  // The writer is still open, so the reader has to share writing.
  EXPECT_EQ(file_open_read_retry(path("data"), {.tries = 1, .wait_seconds = 0}, true, r), 0);
}

TEST_F(FileUtilTest, UpdateOpenOfADirectoryOnTheWayFailsWithoutEndlessRetry) {
  // A plain file stands where a directory is needed, so no number of tries can succeed. The call
  // must still come to an end.
  put("plain", "x");
  File f;
  EXPECT_EQ(file_open_exclusive_retry(path("plain/sub/data"), {.tries = 2, .wait_seconds = 0}, f), kFileFailed);
  EXPECT_FALSE(f.is_open());
}

// --- backup ---------------------------------------------------------------

class BackupSizeTest : public FileUtilTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BackupSizeTest, BackupIsByteIdenticalAndHandleAtStart) {
  const std::string content = random_bytes(GetParam());
  put("data", content);
  // The second pass finds the backup of the first in place, so replacing a backup is covered as
  // well.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    File f;
    ASSERT_EQ(file_open_with_backup(path("data"), path("tmp/backup"), {.tries = 3, .wait_seconds = 1},
                                    shared, FileAccess::ReadWrite, f), 0);
    EXPECT_EQ(f.tell(), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 5 MiB of random bytes.
    EXPECT_TRUE(get("tmp/backup") == content);
    EXPECT_TRUE(unheld("tmp/backup"));
    // One byte longer than the content, so that surplus bytes in the file would be noticed and the
    // buffer is not empty for size 0. The loop adds up short reads.
    std::string back(content.size() + 1, '\0');
    std::size_t got = 0;
    for (long n; (n = file_read(f, back.data() + got, back.size() - got)) > 0;) got += static_cast<std::size_t>(n);
    back.resize(got);
    EXPECT_TRUE(back == content);
  }
}

// Covers an empty file, a single byte, the sizes around 10240 and one large file, which is 512
// times 10240 bytes long.
INSTANTIATE_TEST_SUITE_P(Sizes, BackupSizeTest,
                         ::testing::Values(0, 1, 10239, 10240, 10241, 5 * 1024 * 1024));

TEST_F(FileUtilTest, BackupOfMissingFileCreatesBothEmpty) {
  File f;
  ASSERT_EQ(file_open_with_backup(path("new/data"), path("tmp/backup"), {.tries = 1, .wait_seconds = 0},
                                  false, FileAccess::ReadWrite, f), 0);
  // fs::file_size throws for a missing file, so a size of 0 also proves that the file was created.
  EXPECT_EQ(fs::file_size(path("new/data")), 0u);
  EXPECT_EQ(fs::file_size(path("tmp/backup")), 0u);
}

TEST_F(FileUtilTest, BackupReplacesWhatItsPathHeldAndNeverFollowsALink) {
  put("data", "fresh");
  put("outside", "keep me");
  put("tmp/old", "stale");
  fs::create_symlink(path("outside"), path("tmp/link"));
  for (const char* backup : {"tmp/old", "tmp/link"}) {
    SCOPED_TRACE(backup);
    File f;
    ASSERT_EQ(file_open_with_backup(path("data"), path(backup), {.tries = 1, .wait_seconds = 0},
                                    false, FileAccess::ReadWrite, f), 0);
    // Needed besides the content check: get() follows links, so it would read "fresh" even if the
    // copy had gone through the link into outside.
    EXPECT_FALSE(fs::is_symlink(path(backup)));
    EXPECT_EQ(get(backup), "fresh");
  }
  EXPECT_EQ(get("outside"), "keep me");
}

// One injected failure: the nth call of op, counted from 1, fails. The name becomes part of the
// test name, so it may hold only letters, digits and underscores.
struct BackupFault {
  const char* name;
  platform::testing::Op op;
  int nth;
};

class BackupFaultTest : public FileUtilTest, public ::testing::WithParamInterface<BackupFault> {};

TEST_P(BackupFaultTest, LeavesNoBackupAndNoOpenDataFile) {
  const std::string content = random_bytes(25000);  // three chunks
  put("data", content);
  // Set after put(), which writes through the standard library, so the count covers only the calls
  // of the helper under test.
  platform::testing::fail_nth(GetParam().op, GetParam().nth);
  File f;
  EXPECT_EQ(file_open_with_backup(path("data"), path("tmp/backup"), {.tries = 1, .wait_seconds = 0},
                                  false, FileAccess::ReadWrite, f), kFileFailed);
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(there("tmp/backup"));
  EXPECT_TRUE(unheld("data"));
  EXPECT_TRUE(get("data") == content);
}

// The cases differ in how much of the backup exists when the call fails: nothing written, two of
// three chunks written, or a complete copy when the rewind fails. Even the complete copy must go,
// because the call as a whole failed.
INSTANTIATE_TEST_SUITE_P(Faults, BackupFaultTest,
                         ::testing::Values(BackupFault{"FirstWrite", platform::testing::Op::Write, 1},
                                           BackupFault{"LastWrite", platform::testing::Op::Write, 3},
                                           BackupFault{"SecondRead", platform::testing::Op::Read, 2},
                                           BackupFault{"Rewind", platform::testing::Op::Seek, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileUtilTest, BackupThatCannotBeCreatedClosesTheDataFile) {
  put("data", "x");
  put("plain", "a file where the backup's directory should be");
  File f;
  EXPECT_EQ(file_open_with_backup(path("data"), path("plain/backup"), {.tries = 1, .wait_seconds = 0},
                                  false, FileAccess::ReadWrite, f), kFileFailed);
  EXPECT_FALSE(f.is_open());
  // A handle left open by the failed call would make this probe fail.
  EXPECT_TRUE(unheld("data"));
}

TEST_F(FileUtilTest, BackupIsNotTakenWhenTheDataFileStaysHeld) {
  put("data", "x");
  File holder, f;
  // A holder opened with Share::R is enough to block the call, since the data file is opened
  // sharing nothing.
  ASSERT_EQ(platform::open_file(path("data"), Share::R, Disposition::OpenExisting, holder), platform::Err::None);
  EXPECT_EQ(file_open_with_backup(path("data"), path("tmp/backup"), {.tries = 2, .wait_seconds = 1},
                                  false, FileAccess::ReadWrite, f), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  EXPECT_FALSE(there("tmp/backup"));
  EXPECT_THAT(sleeps_, ::testing::ElementsAre(1, 1));
}

// --- directories, reservation, copy, rename -------------------------------

TEST_F(FileUtilTest, MakeDirsCreatesEveryParentButRefusesAnExistingDirectory) {
  EXPECT_EQ(file_make_dirs(path("a/b/c/file")), 0);
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_FALSE(there("a/b/c/file"));
  // Fails although the file is a new one: what counts is that its directory exists. Callers must
  // tell Exists from a real failure by the error number.
  EXPECT_EQ(file_make_dirs(path("a/b/c/other")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Exists);
  // A bare name has no directory part, which is a failure too and not a success with nothing to
  // do.
  EXPECT_EQ(file_make_dirs("file"), kFileFailed);
}

TEST_F(FileUtilTest, MkdirReportsWhyItFailed) {
  EXPECT_EQ(file_mkdir(path("d")), 0);
  EXPECT_EQ(file_mkdir(path("d")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Exists);
  // Creates one level only, so a missing parent is NotFound; file_make_dirs is the call that
  // creates parents.
  EXPECT_EQ(file_mkdir(path("x/y")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
}

TEST_F(FileUtilTest, CreateExclusiveReservesAName) {
  EXPECT_EQ(file_create_exclusive(path("name")), 0);
  EXPECT_EQ(fs::file_size(path("name")), 0u);
  EXPECT_TRUE(unheld("name"));
  EXPECT_EQ(file_create_exclusive(path("name")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Exists);
  EXPECT_EQ(file_create_exclusive(path("no/name")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
}

TEST_F(FileUtilTest, FileSizeTellsMissingDirectoryAndFile) {
  put("f", "12345");
  fs::create_directory(path("d"));
  EXPECT_EQ(file_size(path("f")), 5);
  // An empty file has size 0 as well, so 0 proves that the path exists but not which kind it is.
  EXPECT_EQ(file_size(path("d")), 0);
  EXPECT_EQ(file_size(path("none")), -1);
}

TEST_F(FileUtilTest, CopyReportsByErrorNumber) {
  put("src", "data");
  EXPECT_EQ(file_copy(path("src"), path("dst"), true), 1);
  EXPECT_EQ(get("dst"), "data");
  EXPECT_EQ(file_copy(path("src"), path("dst"), true), 0);
  EXPECT_EQ(file_last_error(), FileErr::Exists);
  EXPECT_EQ(file_copy(path("none"), path("dst2"), false), 0);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
  // The missing target directory gives the same NotFound as a missing source above, so the error
  // number does not tell which side is missing. Success is 1 here, unlike the calls that return 0.
  EXPECT_EQ(file_copy(path("src"), path("no/dst"), false), 0);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
}

TEST_F(FileUtilTest, CopyMkdirCreatesTheTargetDirectory) {
  put("src", "data");
  EXPECT_EQ(file_copy_mkdir(path("src"), path("x/y/dst"), false), 0);
  EXPECT_EQ(get("x/y/dst"), "data");
}

TEST_F(FileUtilTest, CopyMkdirOfMissingSourceCreatesNothing) {
  // The result 0 does not prove that a target exists, as a missing source counts as success.
  EXPECT_EQ(file_copy_mkdir(path("none"), path("x/y/dst"), false), 0);
  EXPECT_FALSE(there("x"));
}

TEST_F(FileUtilTest, CopyMkdirReportsAFailingSecondCopy) {
  put("src", "data");
  // The first copy fails by itself because x is missing. The copy repeated after creating the
  // directory is the second call and meets the injected failure.
  platform::testing::fail_nth(platform::testing::Op::Copy, 2);
  EXPECT_EQ(file_copy_mkdir(path("src"), path("x/dst"), false), kFileFailed);
}

TEST_F(FileUtilTest, CopyMkdirFailsOnAnExistingTargetWhenAsked) {
  put("src", "data");
  put("dst", "old");
  EXPECT_EQ(file_copy_mkdir(path("src"), path("dst"), true), kFileFailed);
  EXPECT_EQ(get("dst"), "old");
}

TEST_F(FileUtilTest, RenameOverReplacesAndReportsFailure) {
  put("a", "new");
  put("b", "old");
  EXPECT_EQ(file_rename_over(path("a"), path("b")), 0);
  EXPECT_EQ(get("b"), "new");
  EXPECT_FALSE(there("a"));
  EXPECT_EQ(file_rename_over(path("a"), path("b")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::NotFound);
  put("a", "newer");
  File holder;
  ASSERT_EQ(platform::open_file(path("b"), Share::U, Disposition::OpenExisting, holder), platform::Err::None);
  // The held target refuses the rename with Busy, and the last check shows that it kept its
  // content.
  EXPECT_EQ(file_rename_over(path("a"), path("b")), kFileFailed);
  EXPECT_EQ(file_last_error(), FileErr::Busy);
  holder.close();
  EXPECT_EQ(get("b"), "new");
}

// --- tree functions -------------------------------------------------------

TEST_F(FileUtilTest, RemoveTreeOfMissingPathOrPlainFile) {
  EXPECT_EQ(file_remove_tree(path("none")), 0);
  put("f", "x");
  EXPECT_EQ(file_remove_tree(path("f")), 0);
  EXPECT_FALSE(there("f"));
}

TEST_F(FileUtilTest, RemoveTreeRemovesEverything) {
  put("t/a", "1");
  put("t/s/b", "2");
  put("t/s/u/c", "3");
  fs::create_directories(path("t/empty"));
  EXPECT_EQ(file_remove_tree(path("t")), 0);
  EXPECT_FALSE(there("t"));
}

TEST_F(FileUtilTest, RemoveTreeRemovesLinksNotWhatTheyPointAt) {
  put("outside/keep", "x");
  put("t/a", "1");
  fs::create_directory_symlink(path("outside"), path("t/dirlink"));
  fs::create_symlink(path("outside/keep"), path("t/filelink"));
  // Here the path passed in is itself a link, so the top level is covered as well as the entries
  // below it.
  fs::create_directory_symlink(path("outside"), path("toplink"));
  EXPECT_EQ(file_remove_tree(path("t")), 0);
  EXPECT_EQ(file_remove_tree(path("toplink")), 0);
  EXPECT_FALSE(there("t"));
  EXPECT_FALSE(there("toplink"));
  EXPECT_EQ(get("outside/keep"), "x");
}

TEST_F(FileUtilTest, RemoveTreeWithFilterKeepsWhatItRejects) {
  put("t/20240101/x/y", "1");
  put("t/20240105", "2");
  put("t/20240110/z", "3");
  put("t/20240120", "4");
  std::vector<std::pair<std::string, bool>> asked;
  RemoveFilter older = [&](const platform::DirEntry& e) {
    asked.emplace_back(e.name, e.is_dir);
    // Names of equal length made of digits compare in number order, so this selects 20240101,
    // 20240105 and 20240110 and keeps 20240120.
    return e.name <= "20240110";
  };
  EXPECT_EQ(file_remove_tree(path("t"), older), 0);
  EXPECT_THAT(tree("t"), ::testing::ElementsAre("20240120"));
  // Only the top level is asked; a selected directory goes whole.
  EXPECT_THAT(asked, ::testing::ElementsAre(std::pair<std::string, bool>{"20240101", true},
                                            std::pair<std::string, bool>{"20240105", false},
                                            std::pair<std::string, bool>{"20240110", true},
                                            std::pair<std::string, bool>{"20240120", false}));
  // Once the filter has let everything go, the empty directory is removed too. In the call above
  // it stayed because an entry was left.
  EXPECT_EQ(file_remove_tree(path("t"), [](const platform::DirEntry&) { return true; }), 0);
  EXPECT_FALSE(there("t"));
}

TEST_F(FileUtilTest, RemoveTreeStopsAtAHeldFile) {
  put("t/a", "1");
  put("t/b", "2");
  put("t/c", "3");
  File holder;
  ASSERT_EQ(platform::open_file(path("t/b"), Share::R, Disposition::OpenExisting, holder), platform::Err::None);
  EXPECT_EQ(file_remove_tree(path("t")), kFileFailed);
  // Entries go in name order: a is already removed, b is held and c is not reached. A failed
  // removal therefore leaves a partly removed tree.
  EXPECT_THAT(tree("t"), ::testing::ElementsAre("b", "c"));
}

struct MatchCase {
  const char* name;
  const char* prefix;
  const char* extension;
  // Listed in the order of the names table in the test, because the two lists are compared element
  // by element.
  std::vector<std::string> removed;
};

class RemoveMatchingTest : public FileUtilTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(RemoveMatchingTest, RemovesExactlyTheMatchingEntries) {
  // The literal before a.log is split because the letter a would otherwise be read as another hex
  // digit of the escape. The last two names differ only in their second byte, 0x41 against 0x61,
  // which as ASCII letters would be equal when case is ignored.
  const std::vector<std::string> names = {"tmp123.log", "TMP9.LOG", "tmp.x.log", "tmpdir", "tmpfile", "other.log",
                                          "x.tmp.bak", "\x95\x5C" "a.log", "log", "\x82\x41.txt", "\x82\x61.txt"};
  // tmpdir becomes a directory with a file in it, so a match on it has to remove a whole tree.
  for (const std::string& n : names) put("d/" + (n == "tmpdir" ? n + "/inner" : n), "x");
  const MatchCase& c = GetParam();
  EXPECT_EQ(file_remove_matching(path("d"), c.prefix, c.extension), 0);
  std::vector<std::string> gone;
  for (const std::string& n : names)
    if (!there("d/" + n)) gone.push_back(n);
  EXPECT_EQ(gone, c.removed);
}

// The extension is matched with its dot, so "log" does not select the file named log. The part
// between prefix and extension may hold dots: tmp and log select tmp.x.log. Case is ignored for
// TMP9.LOG, but not in the second byte of a two-byte character.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RemoveMatchingTest,
    ::testing::Values(
        MatchCase{"PrefixAndExtension", "tmp", "log", {"tmp123.log", "TMP9.LOG", "tmp.x.log"}},
        MatchCase{"Prefix", "tmp", "", {"tmp123.log", "TMP9.LOG", "tmp.x.log", "tmpdir", "tmpfile"}},
        MatchCase{"PrefixWithDot", "tmp.", "", {"tmp.x.log"}},
        MatchCase{"Extension", "", "log", {"tmp123.log", "TMP9.LOG", "tmp.x.log", "other.log", "\x95\x5C" "a.log"}},
        MatchCase{"TwoByteCharacter", "\x95\x5C", "", {"\x95\x5C" "a.log"}},
        MatchCase{"DottedPrefix", "x.", "bak", {"x.tmp.bak"}},
        MatchCase{"TrailByteKeepsItsCase", "\x82\x61", "", {"\x82\x61.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileUtilTest, RemoveMatchingOfMissingDirectoryIsNoError) {
  EXPECT_EQ(file_remove_matching(path("none"), "tmp", "log"), 0);
}

TEST_F(FileUtilTest, RemoveMatchingWithoutAMatchFailsAndRemovesNothing) {
  put("d/a.txt", "x");
  EXPECT_EQ(file_remove_matching(path("d"), "tmp", ""), kFileFailed);
  // Two empty parts are refused and not taken as a pattern for everything.
  EXPECT_EQ(file_remove_matching(path("d"), "", ""), kFileFailed);
  EXPECT_THAT(tree("d"), ::testing::ElementsAre("a.txt"));
}

TEST_F(FileUtilTest, CopyTreeMirrorsFilesButNotEmptyDirectories) {
  put("src/a", "1");
  put("src/s/b", "2");
  put("src/s/u/c", "3");
  fs::create_directories(path("src/empty/deeper"));
  fs::create_directories(path("src/s/empty"));
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), 0);
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("a", "s/", "s/b", "s/u/", "s/u/c"));
  EXPECT_EQ(get("dst/s/u/c"), "3");
}

TEST_F(FileUtilTest, CopyTreeRemovesTargetEntriesUnlessKept) {
  put("src/a", "new");
  put("src/s/b", "2");
  put("dst/a", "old");
  put("dst/extra", "x");
  put("dst/s/old", "x");
  put("dst/olddir/f", "x");
  put("kept/a", "old");
  put("kept/extra", "x");
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), 0);
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("a", "s/", "s/b"));
  EXPECT_EQ(get("dst/a"), "new");
  // Keeping affects only entries missing in the source: extra stays, while a is still overwritten.
  EXPECT_EQ(file_copy_tree(path("src"), path("kept"), {}, true), 0);
  EXPECT_THAT(tree("kept"), ::testing::ElementsAre("a", "extra", "s/", "s/b"));
  EXPECT_EQ(get("kept/a"), "new");
}

TEST_F(FileUtilTest, CopyTreeReplacesAFileByADirectoryAndBack) {
  put("src/s/b", "2");
  put("src/f", "1");
  put("dst/s", "plain");
  put("dst/f/inner", "x");
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), 0);
  // No slash after f shows that the directory dst/f became a file, while the plain file dst/s
  // became a directory.
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("f", "s/", "s/b"));
}

TEST_F(FileUtilTest, CopyTreeOfMissingSourceRemovesTheTarget) {
  put("dst/a", "x");
  // A missing source is mirrored as nothing: the target is removed and the result is 0, so a wrong
  // source path costs the whole target.
  EXPECT_EQ(file_copy_tree(path("none"), path("dst")), 0);
  EXPECT_FALSE(there("dst"));
}

TEST_F(FileUtilTest, CopyTreeOfAFileCopiesIt) {
  put("src", "file");
  put("dst/a", "x");
  // The target is a directory with content and has to give way to the file. The second copy shows
  // that missing parents are created for a single file too.
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), 0);
  EXPECT_EQ(get("dst"), "file");
  EXPECT_EQ(file_copy_tree(path("src"), path("new/dst")), 0);
  EXPECT_EQ(get("new/dst"), "file");
}

TEST_F(FileUtilTest, CopyTreeNeverFollowsLinks) {
  put("outside/secret", "s");
  put("src/a", "1");
  put("src/s/b", "2");
  fs::create_directory_symlink(path("outside"), path("src/link"));
  fs::create_directories(path("dst"));
  // If this link were followed, b would be written into outside and secret removed as an entry
  // missing in the source.
  fs::create_directory_symlink(path("outside"), path("dst/s"));
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), 0);
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("a", "s/", "s/b"));
  EXPECT_THAT(tree("outside"), ::testing::ElementsAre("secret"));
}

TEST_F(FileUtilTest, CopyTreeAsksTheFilterAtEveryLevel) {
  put("src/a", "1");
  put("src/skip", "x");
  put("src/s/b", "2");
  put("src/s/skip", "x");
  CopyFilter no_skip = [](const std::string&, const std::string&, const platform::DirEntry& e) {
    return e.name != "skip";
  };
  EXPECT_EQ(file_copy_tree(path("src"), path("dst"), no_skip), 0);
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("a", "s/", "s/b"));
}

TEST_F(FileUtilTest, CopyTreeStopsAtTheFirstFailure) {
  put("src/a", "1");
  put("src/b", "2");
  put("src/c", "3");
  fs::create_directories(path("dst"));
  platform::testing::fail_nth(platform::testing::Op::Copy, 2);
  EXPECT_EQ(file_copy_tree(path("src"), path("dst")), kFileFailed);
  // Copies run in name order: a is done, b fails and c is not tried. What was copied before the
  // failure stays.
  EXPECT_THAT(tree("dst"), ::testing::ElementsAre("a"));
}

// --- processes ------------------------------------------------------------

TEST_F(FileUtilTest, ProcessesCreatingOneNewDeepDirectoryAllOpenTheirFiles) {
  constexpr int kProcesses = 20;
  const std::string helper = TLV_BIN_DIR "/file_util_helper";
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end becomes the standard input of each helper, which waits there until the pipe ends.
  posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
  // The pipe ends only when every write end is closed, so a helper that inherited one would keep
  // all of them waiting, itself included.
  posix_spawn_file_actions_addclose(&actions, gate[1]);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    // All files share one missing directory chain, so the helpers race to create it. Each has a
    // single try, so losing the race for a directory must not count as a failed open.
    std::string file = path("a/b/c/d/e/f/g/h/file" + std::to_string(i));
    std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>("open-exclusive"),
                               file.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(gate[0]);
  close(gate[1]);  // releases every helper at once
  for (int i = 0; i < kProcesses; ++i) {
    int status = 0;
    // Waiting before the write end is closed would never return. The order of the waits does not
    // matter, as a finished helper keeps its status until it is collected.
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper " << i;
    // Each helper writes its own process id, so the content proves that this helper opened this
    // file.
    EXPECT_EQ(get("a/b/c/d/e/f/g/h/file" + std::to_string(i)), std::to_string(pids[i]));
  }
}

}  // namespace
}  // namespace tlv
