#include "store/data_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/journal.h"
#include "store/fault_matrix_test_support.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

constexpr const char* kThree =
    "object 1\r\nname=one\r\nend\r\n"
    "object 2\r\nname=two\r\nend\r\n"
    "object 3\r\nname=three\r\nend\r\n";

// ---- Retries --------------------------------------------------------------

struct RetryCase {
  const char* label;
  bool held;        // another store holds the file for update
  bool update;      // the open is an update open, else read-only
  bool share;       // the store's share flag
  int code;
  std::size_t sleeps;
};

class RetryTest : public StoreTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, SleepsBetweenTriesAsTheOpenModeSays) {
  const RetryCase& c = GetParam();
  if (c.held) put("recs/data", kThree);
  DataStore holder;
  TestRecord held_rec;
  if (c.held) {
    ASSERT_EQ(holder.open_update_or_create(held_rec), 0);
  }
  sleeps_.clear();

  DataStore store;
  store.set_share(c.share);
  TestRecord rec;
  int rc = c.update ? store.open_update(rec, nullptr, true) : store.open_read(rec);
  EXPECT_EQ(rc, c.code);
  EXPECT_EQ(sleeps_.size(), c.sleeps);
  for (int s : sleeps_) EXPECT_EQ(s, RetryPolicy{}.wait_seconds);
  EXPECT_EQ(store.error(), 0);
  EXPECT_EQ(store.file_index(rec), kNotAttached);
}

// The default policy's tries: a read answers after its last, an update
// sleeps once more.
constexpr std::size_t kDefaultTries = RetryPolicy{}.tries;

INSTANTIATE_TEST_SUITE_P(
    Opens, RetryTest,
    ::testing::Values(RetryCase{"ReadOfHeldFile", true, false, false, kBusy, kDefaultTries - 1},
                      RetryCase{"UpdateOfHeldFile", true, true, false, kBusy, kDefaultTries},
                      RetryCase{"SharedUpdateOfHeldFile", true, true, true, kBusy, 0},
                      RetryCase{"ReadOfMissingFile", false, false, false, kMissing, 0},
                      RetryCase{"UpdateOfMissingFile", false, true, false, kMissing, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Waiting never grants a permission the account lacks: a denied open is the
// "other failure" at once, never the busy answer after the retries.
TEST_F(StoreTest, DeniedOpenFailsAtOnceWithoutRetrying) {
  struct Case {
    const char* label;
    bool exists;
    int (*open)(DataStore&, TestRecord&);
  };
  const Case cases[] = {
      {"read", true, [](DataStore& s, TestRecord& r) { return s.open_read(r); }},
      {"update", true, [](DataStore& s, TestRecord& r) { return s.open_update(r, nullptr, true); }},
      {"update or create, there", true, [](DataStore& s, TestRecord& r) { return s.open_update_or_create(r); }},
      {"update or create, new", false, [](DataStore& s, TestRecord& r) { return s.open_update_or_create(r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::testing::reset_faults();
    if (c.exists) {
      put("recs/data", kThree);
    } else {
      std::filesystem::remove(data("recs/data"));
    }
    sleeps_.clear();
    for (int nth = 1; nth <= 20; ++nth) platform::testing::fail_nth(platform::testing::Op::Open, nth, platform::Err::Denied);
    DataStore store;
    TestRecord rec;
    EXPECT_EQ(c.open(store, rec), kOpenFailed);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_LE(platform::testing::calls(platform::testing::Op::Open), 3);
  }
}

// The server's group reads what the store creates, other accounts never; its
// backups stay the account's own, as the data they hold may be another user's.
TEST_F(StoreTest, CreatedFilesAreTheGroupsAndBackupsStayPrivate) {
  const mode_t old = ::umask(022);
  put("recs/data", kThree);
  DataStore store;
  TestRecord held, created("new/deeper/data");
  ASSERT_EQ(store.open_update_or_create(held), 0);
  ASSERT_EQ(store.open_update_or_create(created), 0);
  created.name.set("one");
  ASSERT_EQ(store.add_and_append(created, nullptr), 0);
  held.name.set("four");
  ASSERT_EQ(store.add_and_append(held, nullptr), 0);
  const std::vector<std::string> backups = backups_left();
  ASSERT_FALSE(backups.empty());
  for (const std::string& b : backups) {
    struct stat st {};
    ASSERT_EQ(::stat(b.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << b;
  }
  EXPECT_EQ(store.close_all_files(), 0);
  ::umask(old);
  // A file rewritten keeps its own mode.
  const std::pair<const char*, mode_t> modes[] = {
      {"new/deeper/data", 0640}, {"new/deeper", 0750}, {"new", 0750}, {"recs/data", 0644}};
  for (const auto& [rel, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(data(rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 07777, mode) << rel;
  }
}

TEST_F(StoreTest, TriesAndWaitAreTheStoresSettings) {
  put("recs/data", kThree);
  DataStore holder;
  TestRecord held_rec;
  ASSERT_EQ(holder.open_update_or_create(held_rec), 0);
  DataStore store;
  store.set_tries(3);
  store.set_wait_seconds(5);
  TestRecord rec;
  EXPECT_EQ(store.open_read(rec), kBusy);
  EXPECT_EQ(sleeps_, (std::vector<int>{5, 5}));
}

// Another open may lock a new file between its creation and its creator's
// own lock (a reader of the file, say): the creator then waits for the file
// as for any held one instead of answering busy at once.
TEST_F(StoreTest, ACreatorBeatenToTheLockOfItsNewFileWaitsForIt) {
  fs::create_directories(data("recs"));
  platform::File reader;
  int locks = 0;
  platform::testing::set_lock_hook([&](const std::string& p) {
    if (p == data("recs/data") && locks++ == 0) {
      ASSERT_EQ(platform::open_file(p, platform::Share::R, platform::Disposition::OpenExisting, reader),
                platform::Err::None);
    }
  });
  platform::testing::set_sleep_hook([&](int s) {
    sleeps_.push_back(s);
    reader.close();
  });
  DataStore store;
  TestRecord rec;
  rec.name.set("made");
  ASSERT_EQ(store.insert(rec), 0);
  ASSERT_EQ(store.commit_all(), 0);
  EXPECT_FALSE(sleeps_.empty());
  EXPECT_NE(get("recs/data").find("name=made\r\n"), std::string::npos) << get("recs/data");
}

// Another store's look at the backup directory, finding no record there,
// takes a journal for a dead store's and removes it; it may do so between
// the journal's creation and its creator's lock. The creator then makes
// its journal anew instead of answering busy.
TEST_F(StoreTest, AJournalTakenAwayAsItIsMadeIsMadeAnew) {
  put("recs/data", kThree);
  platform::File sweeper;
  std::string swept;
  platform::testing::set_lock_hook([&](const std::string& p) {
    if (!is_journal_name(fs::path(p).filename().string())) return;
    if (swept.empty()) {
      // The look holds the new journal before its creator can.
      swept = p;
      ASSERT_EQ(platform::open_file(p, platform::Share::U, platform::Disposition::OpenExisting, sweeper),
                platform::Err::None);
    } else if (sweeper.is_open()) {
      ASSERT_EQ(platform::remove_held(sweeper), platform::Err::None);
      sweeper.close();
    }
  });
  DataStore store;
  store.set_tries(1);
  TestRecord a("recs/data");
  a.name.set("changed");
  EXPECT_EQ(store.update(a, 1), 0);
  platform::testing::set_lock_hook(nullptr);
  EXPECT_FALSE(swept.empty());
  EXPECT_FALSE(fs::exists(swept));
  EXPECT_TRUE(sleeps_.empty());
  ASSERT_EQ(store.commit_all(), 0);
  EXPECT_NE(get("recs/data").find("name=changed\r\n"), std::string::npos);
}

TEST_F(StoreTest, SharedUpdateLetsOthersReadButNotUpdate) {
  put("recs/data", kThree);
  DataStore holder;
  holder.set_share(true);
  TestRecord held_rec;
  ASSERT_EQ(holder.open_update_or_create(held_rec), 0);

  DataStore reader;
  reader.set_share(true);  // a read sharing writing coexists with the holder
  reader.set_tries(1);
  TestRecord rec;
  EXPECT_EQ(reader.load_by_id(rec, 2), 0);
  EXPECT_EQ(rec.name.compare("two"), 0);

  DataStore plain;  // a plain read shares reading only, so it is refused
  plain.set_tries(1);
  TestRecord other;
  EXPECT_EQ(plain.open_read(other), kBusy);
}

// ---- Attachment -------------------------------------------------------------

TEST_F(StoreTest, SecondOpenOfTheSameObjectIsRefusedAndLeavesTheFirst) {
  put("recs/data", kThree);
  DataStore store;
  TestRecord rec;
  ASSERT_EQ(store.open_update_or_create(rec), 0);
  EXPECT_EQ(store.open_read(rec), kAlreadyOpen);
  EXPECT_EQ(store.open_update_or_create(rec), kAlreadyOpen);
  EXPECT_EQ(store.open_read_record(rec, 2), kAlreadyOpen);
  EXPECT_EQ(store.entry_count(), 1);
  EXPECT_EQ(store.file_index(rec), 0);
  EXPECT_EQ(store.record_count(rec), 3);
  EXPECT_EQ(store.error(), 0);
}

// A second object of one transaction joins the file the store already
// holds: both write through one handle, and both are put back together.
TEST_F(StoreTest, ASecondObjectJoinsTheFileHeldForUpdate) {
  put("recs/data", kThree);
  struct Case {
    const char* what;
    bool fail;
    const char* want;
  };
  for (const Case& c : {Case{"committed", false, nullptr}, Case{"rolled back", true, kThree}}) {
    SCOPED_TRACE(c.what);
    put("recs/data", kThree);
    DataStore store;
    store.set_tries(1);
    TestRecord first, second, reader, elsewhere("recs/other");
    EXPECT_EQ(store.join_open(first), kNotOpenHere);  // nothing held yet
    ASSERT_EQ(store.open_update_or_create(first), 0);
    DataStore other;
    other.set_tries(1);
    ASSERT_EQ(other.open_read(reader), kBusy);  // the file is ours alone...
    EXPECT_EQ(store.join_open(elsewhere), kNotOpenHere);
    ASSERT_EQ(store.join_open(second), store.file_index(first));  // ...but a second object joins it
    EXPECT_EQ(store.join_open(second), kAlreadyOpen);
    first.name.set("four");
    ASSERT_EQ(store.add_and_append(first, nullptr), 0);
    // The second sees the first's record and adds its own after it.
    EXPECT_EQ(store.record_count(second), 4);
    second.name.set("five");
    ASSERT_EQ(store.add_and_append(second, nullptr), 0);
    EXPECT_EQ(second.id(), 5);
    if (c.fail) store.mark_failed();
    EXPECT_EQ(store.close_all_files(), 0);
    if (c.want != nullptr) {
      EXPECT_EQ(get("recs/data"), c.want);
    } else {
      EXPECT_NE(get("recs/data").find("name=four"), std::string::npos);
      EXPECT_NE(get("recs/data").find("name=five"), std::string::npos);
    }
  }
}

// Looking through the store's entries (as a join does) leaves the records of
// a held file known as the file's own bytes, so a rewrite after it starts at
// the first change. Bytes changed behind the store's back show what it wrote.
TEST_F(StoreTest, AJoinLeavesTheHeldFileToBeRewrittenFromItsFirstChange) {
  put("recs/data", kThree);
  DataStore store;
  TestRecord first, elsewhere("recs/other");
  ASSERT_EQ(store.open_update_or_create(first), 0);
  EXPECT_EQ(store.join_open(elsewhere), kNotOpenHere);
  {
    std::fstream behind(data("recs/data"), std::ios::in | std::ios::out | std::ios::binary);
    behind.seekp(static_cast<std::streamoff>(std::string(kThree).find("one")));
    behind.write("ONE", 3);
  }
  first.name.set("four");
  ASSERT_EQ(store.add_record(first, nullptr, nullptr), 0);
  ASSERT_EQ(store.rewrite_filtered(first), 0);
  EXPECT_EQ(store.close_all_files(), 0);
  std::string want = kThree;
  want.replace(want.find("one"), 3, "ONE");
  EXPECT_EQ(get("recs/data"), want + "object 4\r\nname=four\r\nend\r\n");
}

// A file only read is not joined: an update must open it itself.
TEST_F(StoreTest, AFileOpenForReadingIsNotJoined) {
  put("recs/data", kThree);
  DataStore store;
  TestRecord reader, writer;
  ASSERT_EQ(store.open_read(reader), 0);
  EXPECT_EQ(store.join_open(writer), kNotOpenHere);
}

TEST_F(StoreTest, ObjectsOfAnotherStoreOrClosedAreNotFound) {
  put("recs/data", kThree);
  DataStore first, second;
  TestRecord rec;
  EXPECT_EQ(first.file_index(rec), kNotAttached);
  ASSERT_EQ(first.open_read(rec), 0);
  EXPECT_EQ(second.file_index(rec), kNotAttached);
  EXPECT_EQ(second.record_count(rec), kNotAttached);
  EXPECT_EQ(first.close(rec), 0);
  EXPECT_EQ(rec.store_slot(), -1);
  EXPECT_EQ(first.file_index(rec), kNotAttached);
  // A closed entry that is not the last stays counted, empty.
  TestRecord a, b;
  ASSERT_EQ(first.open_read(a), 0);
  ASSERT_EQ(first.open_read(b), 0);
  int slot = a.store_slot();
  ASSERT_EQ(first.close(a), 0);
  EXPECT_EQ(first.entry_count(), 2);
  ASSERT_EQ(a.attach(slot, first.token()), 0);
  EXPECT_EQ(first.file_index(a), kNotOpenHere);
}

TEST_F(StoreTest, TokensDifferPerStore) {
  DataStore a, b;
  EXPECT_NE(a.token(), 0);
  EXPECT_NE(a.token(), b.token());
}

TEST_F(StoreTest, ObjectWithoutPathFailsToOpen) {
  DataStore store;
  TestRecord rec("");
  EXPECT_EQ(store.open_read(rec), kNoPath);
  EXPECT_EQ(store.open_update_or_create(rec), kNoPath);
  EXPECT_EQ(store.entry_count(), 0);
}

// ---- Roll-back ----------------------------------------------------------------

TEST_F(StoreTest, RollsBackFirstFileWhenSecondOpenFails) {
  put("recs/a", kThree);
  put("recs/b", kThree);
  ino_t a_inode = inode("recs/a");
  DataStore holder;
  TestRecord held("recs/b");
  ASSERT_EQ(holder.open_update_or_create(held), 0);
  {
    DataStore store;
    store.set_tries(1);
    TestRecord a("recs/a"), b("recs/b");
    a.name.set("changed");
    ASSERT_EQ(store.update(a, 2), 0);
    EXPECT_NE(as_held(store, a, "recs/a"), kThree);
    EXPECT_EQ(store.update(b, 1), kBusy);
    EXPECT_EQ(store.error(), kBusy);
  }
  EXPECT_EQ(get("recs/a"), kThree);
  EXPECT_EQ(inode("recs/a"), a_inode);
}

TEST_F(StoreTest, FirstFailedOpenMarksNothing) {
  DataStore store;
  TestRecord rec("recs/missing");
  EXPECT_EQ(store.open_update(rec, nullptr, true), kMissing);
  EXPECT_EQ(store.error(), 0);
  EXPECT_FALSE(there("recs/missing"));
}

// A file parsed whole is read once, under the hold beside its record; the
// record saves nothing (it ends with its header) and its journal nothing
// until the commit.
TEST_F(StoreTest, WholeParsedUpdateBacksUpWhatItReadAndAReadFaultOpensNothing) {
  put("recs/a", kThree);
  {
    DataStore store;
    TestRecord a("recs/a");
    ASSERT_EQ(store.open_update(a, nullptr, true), 0);
    ASSERT_EQ(backups_left().size(), 2u);  // the record and the journal
    for (const std::string& path : backups_left()) {
      std::ifstream backup(path, std::ios::binary);
      const std::string saved(std::istreambuf_iterator<char>(backup), {});
      if (fs::path(path).filename().string().rfind("jrn", 0) == 0) {
        EXPECT_EQ(saved, "") << path;
      } else {
        EXPECT_EQ(saved.find("\n\n") + 2, saved.size()) << path;
      }
    }
    store.mark_failed();
  }
  EXPECT_EQ(get("recs/a"), kThree);
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    DataStore store;
    TestRecord a("recs/a");
    platform::testing::fail_nth(platform::testing::Op::Read, nth);
    const int rc = store.open_update(a, nullptr, true);
    platform::testing::reset_faults();
    EXPECT_EQ(rc, kBackupCopyFailed);
    EXPECT_EQ(store.error(), 0);
    EXPECT_EQ(backups_left(), std::vector<std::string>{});
    EXPECT_EQ(get("recs/a"), kThree);
  }
}

// ---- What the journal saves ---------------------------------------------------

// The entries of a journal's sealed groups, [from, end) each, and how many of
// the file's bytes they hold.
struct Saved {
  std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
  std::int64_t bytes = 0;
  bool operator==(const Saved&) const = default;
};

// Runs `run` with the backup directory's journal copied before every
// platform call: what its sealed groups held last before it went.
Saved journal_saved(const std::string& base, const std::function<void()>& run) {
  const std::string tmp = base + "/data/tmp";
  std::string last;
  platform::testing::set_call_hook([&](platform::testing::Op) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
      if (e.path().filename().string().rfind("jrn", 0) != 0) continue;
      std::string bytes = platform_test::file_bytes(e.path().string());
      if (!bytes.empty()) last = std::move(bytes);
    }
  });
  run();
  platform::testing::set_call_hook(nullptr);
  Saved out;
  if (last.empty()) return out;
  const std::string copy = base + "/journal.copy";
  std::ofstream(copy, std::ios::binary) << last;
  platform::File f;
  EXPECT_EQ(platform::open_file(copy, platform::Share::R, platform::Disposition::OpenExisting, f), platform::Err::None);
  std::vector<char> buf(4096);
  JournalRead read;
  EXPECT_EQ(read_journal(f, read, buf), 0);
  for (const JournalEntry& e : read.entries) {
    out.chunks.emplace_back(e.from, e.end);
    out.bytes += e.end - e.from;
  }
  return out;
}

// A change saves the old bytes from the lowest offset it writes to, never
// the file whole unless it goes, in one entry whatever its writes; a
// roll-back gives the old file.
TEST_F(StoreTest, TheJournalSavesOnlyTheOldBytesTheChangeOverwrites) {
  const std::int64_t length = static_cast<std::int64_t>(std::string(kThree).size());
  const std::int64_t third = static_cast<std::int64_t>(std::string(kThree).find("object 3"));
  const std::int64_t second = static_cast<std::int64_t>(std::string(kThree).find("object 2"));
  struct Case {
    const char* what;
    std::function<int(DataStore&)> change;
    Saved saved;
  };
  // Record `first` goes, then record `then`, in one store.
  auto deletes = [](int first, int then) {
    return [first, then](DataStore& s) {
      TestRecord r("recs/a");
      int rc = s.open_update(r, nullptr, true);
      if (rc == 0) rc = s.delete_record(r, first);
      if (rc == 0) rc = s.delete_record(r, then);
      return rc;
    };
  };
  const Case cases[] = {
      {"an append saves no bytes, only the old length",
       [](DataStore& s) {
         TestRecord r("recs/a");
         r.name.set("new");
         return s.insert(r);
       },
       {{{length, length}}, 0}},
      {"a rewrite of the last record saves from its offset",
       [](DataStore& s) {
         TestRecord r("recs/a");
         r.name.set("changed");
         return s.update(r, 3);
       },
       {{{third, length}}, length - third}},
      {"a second write below the first saves from the lower", deletes(3, 2), {{{second, length}}, length - second}},
      {"a second write above the first saves nothing more", deletes(2, 3), {{{second, length}}, length - second}},
      {"a removal saves the whole file",
       [](DataStore& s) {
         TestRecord r("recs/a");
         return s.remove_file(r);
       },
       {{{0, length}}, length}},
      {"an open that writes nothing saves nothing",
       [](DataStore& s) {
         TestRecord r("recs/a");
         return s.open_update(r, nullptr, true);
       },
       {{}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool commit : {true, false}) {
      put("recs/a", kThree);
      std::string after;
      const Saved saved = journal_saved(base_, [&] {
        DataStore store;
        ASSERT_EQ(c.change(store), 0);
        if (!commit) store.mark_failed();
        EXPECT_EQ(store.close_all_files(), 0);
      });
      if (commit) {
        EXPECT_EQ(saved, c.saved);
      } else {
        EXPECT_EQ(get("recs/a"), kThree);
      }
      EXPECT_EQ(backups_left(), std::vector<std::string>{});
    }
  }
}

TEST_F(StoreTest, MarkFailedRestoresEveryHeldFile) {
  put("recs/a", kThree);
  put("recs/b", "object 1\r\nname=b\r\nend\r\n");
  ino_t a_inode = inode("recs/a"), b_inode = inode("recs/b");
  {
    DataStore store;
    TestRecord a("recs/a"), b("recs/b");
    a.name.set("a much longer name than before, so the file grows");
    b.name.set("");
    ASSERT_EQ(store.update(a, 1), 0);
    ASSERT_EQ(store.update(b, 1), 0);
    store.mark_failed();
  }
  EXPECT_EQ(get("recs/a"), kThree);
  EXPECT_EQ(get("recs/b"), "object 1\r\nname=b\r\nend\r\n");
  EXPECT_EQ(inode("recs/a"), a_inode);
  EXPECT_EQ(inode("recs/b"), b_inode);
}

// ---- The end of a change of several files ------------------------------------

// Record 1 of recs/a and of recs/b changed through the store, which then
// holds both files.
int change_a_and_b(DataStore& store) {
  TestRecord a("recs/a"), b("recs/b");
  a.name.set("changed");
  b.name.set("changed");
  if (int rc = store.update(a, 1); rc != 0) return rc;
  return store.update(b, 1);
}

// Left to the destructor, the commit of several files answers nobody: an
// operation that forgot commit_all() is found by the first test that runs it.
TEST_F(StoreTest, StoreDestroyedHoldingUncommittedChangesOfTwoFilesAbortsNamingThem) {
  if (!uncommitted_stores_abort()) GTEST_SKIP() << "a user's build commits and logs";
  put("recs/a", kThree);
  put("recs/b", kThree);
  EXPECT_DEATH(
      {
        DataStore store;
        if (change_a_and_b(store) != 0) std::_Exit(9);
      },
      "uncommitted changes of: recs/a recs/b");
  // Aborted before any commit: the next opens put both files back.
  for (const char* rel : {"recs/a", "recs/b"}) {
    DataStore store;
    TestRecord r(rel);
    EXPECT_EQ(store.open_read(r), 0) << rel;
    EXPECT_EQ(get(rel), kThree) << rel;
  }
}

TEST_F(StoreTest, StoreDestroyedWithOneChangeOrMarkedFailedEndsAsEver) {
  put("recs/a", kThree);
  put("recs/b", kThree);
  {
    DataStore store;
    TestRecord a("recs/a");
    a.name.set("changed");
    ASSERT_EQ(store.update(a, 1), 0);
  }
  EXPECT_NE(get("recs/a"), kThree);
  put("recs/a", kThree);
  {
    DataStore store;
    ASSERT_EQ(change_a_and_b(store), 0);
    store.mark_failed();
  }
  EXPECT_EQ(get("recs/a"), kThree);
  EXPECT_EQ(get("recs/b"), kThree);
}

// with_store's own store answers the commit of what f changed: a failure of f
// or of the commit leaves both files old, a 0 means both are new.
TEST_F(StoreTest, WithStoreAnswersItsOwnCommit) {
  put("recs/a", kThree);
  put("recs/b", kThree);
  auto change_both = [](int answer) {
    return with_store(nullptr, [&](DataStore& s) {
      const int rc = change_a_and_b(s);
      return rc != 0 ? rc : answer;
    });
  };
  EXPECT_EQ(change_both(kMissingArgument), kMissingArgument);
  EXPECT_EQ(get("recs/a"), kThree);
  EXPECT_EQ(get("recs/b"), kThree);
  EXPECT_GT(expect_all_or_nothing_at_every_fault(base_ + "/data", [&] { return change_both(0); }), 0);
  EXPECT_EQ(change_both(1), 1);  // an alternative outcome is kept, and committed
  EXPECT_NE(get("recs/a"), kThree);
  EXPECT_NE(get("recs/b"), kThree);
}

TEST_F(StoreTest, CreatedFileIsRemovedWhenTheStoreFails) {
  {
    DataStore store;
    TestRecord rec("recs/new/data");
    rec.name.set("x");
    ASSERT_EQ(store.insert(rec), 0);
    EXPECT_TRUE(there("recs/new/data"));
    store.mark_failed();
  }
  EXPECT_FALSE(there("recs/new/data"));
}

TEST_F(StoreTest, CreatedFileAnotherHandleReadsIsNotRemovedAndThatIsReported) {
  DataStore store;
  store.set_share(true);
  TestRecord rec("recs/new");
  ASSERT_EQ(store.open_update_or_create(rec), 0);
  platform::File reader;  // reads sharing writing: allowed beside a shared update
  ASSERT_EQ(platform::open_file(data("recs/new"), platform::Share::Rw, platform::Disposition::OpenExisting, reader),
            platform::Err::None);
  store.mark_failed();
  EXPECT_EQ(store.close_all_files(), kRemoveFailed);
  EXPECT_TRUE(there("recs/new"));
  reader.close();
  remove_backups();
}

TEST_F(StoreTest, EmptyFileThatExistedStaysEmptyAfterRollBack) {
  put("recs/empty", "");
  {
    DataStore store;
    TestRecord rec("recs/empty");
    rec.name.set("x");
    ASSERT_EQ(store.insert(rec), 0);
    store.mark_failed();
  }
  EXPECT_TRUE(there("recs/empty"));
  EXPECT_EQ(get("recs/empty"), "");
}

TEST_F(StoreTest, CommitOrCloseKeepsTheChanges) {
  put("recs/a", kThree);
  put("recs/b", kThree);
  {
    DataStore store;
    TestRecord a("recs/a"), b("recs/b");
    a.name.set("A");
    b.name.set("B");
    ASSERT_EQ(store.update(a, 1), 0);
    ASSERT_EQ(store.close(a), 0);
    ASSERT_EQ(store.update(b, 1), 0);
    store.mark_failed();
  }
  EXPECT_NE(get("recs/a").find("name=A\r\n"), std::string::npos);
  EXPECT_EQ(get("recs/b"), kThree);
  {
    DataStore store;
    TestRecord b("recs/b");
    b.name.set("B");
    ASSERT_EQ(store.update(b, 1), 0);
    store.mark_failed();
    store.commit();
  }
  EXPECT_NE(get("recs/b").find("name=B\r\n"), std::string::npos);
}

// A store that changed record 1 of recs/a and is marked failed.
class FailedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("recs/a", kThree);
    rec_.name.set("changed");
    ASSERT_EQ(store_.update(rec_, 1), 0);
    store_.mark_failed();
  }
  DataStore store_;
  TestRecord rec_{"recs/a"};
};

TEST_F(FailedStoreTest, BackupRemovedByOthersStillRestoresThroughTheHeldHandle) {
  DataStore& store = store_;
  remove_backups();
  EXPECT_EQ(store.close_all_files(), 0);
  EXPECT_EQ(get("recs/a"), kThree);
}

// The journal cannot go at the commit point, so the written file is put
// back, and that restore's first write fails: answered, and the record and
// journal stay for the next open, which finishes the restore.
TEST_F(StoreTest, ARestoreThatFailsIsReportedAndTheNextOpenFinishesIt) {
  auto change = [] {
    DataStore store;
    TestRecord rec("recs/a");
    rec.name.set("changed");
    EXPECT_EQ(store.update(rec, 1), 0);
    return store.commit_all();
  };
  put("recs/a", kThree);
  platform::testing::reset_faults();
  ASSERT_EQ(change(), 0);
  const int writes = platform::testing::calls(platform::testing::Op::Write);
  put("recs/a", kThree);
  platform::testing::reset_faults();
  platform::testing::fail_nth(platform::testing::Op::Remove, 1);  // the journal's removal
  platform::testing::fail_nth(platform::testing::Op::Write, writes + 1);
  EXPECT_EQ(change(), kWriteFailed);
  platform::testing::reset_faults();
  EXPECT_EQ(backups_left().size(), 2u);
  EXPECT_NE(get("recs/a"), kThree);
  DataStore next;
  TestRecord r("recs/a");
  EXPECT_EQ(next.load_by_id(r, 2), 0);
  EXPECT_EQ(get("recs/a"), kThree);
  EXPECT_EQ(backups_left().size(), 0u);
}

// ---- Removal --------------------------------------------------------------------

TEST_F(StoreTest, RemovedFileComesBackWhenTheStoreFails) {
  put("recs/a", kThree);
  {
    DataStore store;
    TestRecord rec("recs/a");
    ASSERT_EQ(store.remove_file(rec), 0);
    EXPECT_FALSE(there("recs/a"));
    store.mark_failed();
  }
  EXPECT_EQ(get("recs/a"), kThree);
  {
    DataStore store;
    TestRecord rec("recs/a");
    ASSERT_EQ(store.remove_file(rec), 0);
  }
  EXPECT_FALSE(there("recs/a"));
}

TEST_F(StoreTest, RemovingAMissingFileIsNoError) {
  DataStore store;
  TestRecord rec("recs/none");
  EXPECT_EQ(store.remove_file(rec), 0);
  EXPECT_EQ(store.error(), 0);
  store.mark_failed();
  EXPECT_EQ(store.close_all_files(), 0);
  EXPECT_FALSE(there("recs/none"));
}

TEST_F(StoreTest, RemovingAFileAnotherStoreHoldsIsBusyAndRemovesNothing) {
  put("recs/a", kThree);
  DataStore holder;
  holder.set_share(true);  // others may read, nobody may remove
  TestRecord held("recs/a");
  ASSERT_EQ(holder.open_update_or_create(held), 0);
  DataStore store;
  store.set_tries(2);
  TestRecord rec("recs/a");
  EXPECT_EQ(store.remove_file(rec), kBusy);
  EXPECT_EQ(store.error(), kBusy);
  EXPECT_EQ(get("recs/a"), kThree);
}

TEST_F(StoreTest, RemovingARecordDirectoryRestoresOnlyTheDataFile) {
  put("idx/index", "object 1\r\n_lastid=4\r\n_item=3\r\n_item=4\r\nend\r\n");
  put("idx/4/info", "object 4\r\nname=four\r\nend\r\n");
  put("idx/4/extra", "more");
  {
    DataStore store;
    TestIndex index;
    OwnFileRecord rec;
    ASSERT_EQ(store.remove_indexed(index, rec, 4, true), 0);
    EXPECT_FALSE(there("idx/4"));
    EXPECT_EQ(as_held(store, index, "idx/index"), "object 1\r\n_lastid=4\r\n_item=3\r\nend\r\n");
    store.mark_failed();
  }
  EXPECT_EQ(get("idx/index"), "object 1\r\n_lastid=4\r\n_item=3\r\n_item=4\r\nend\r\n");
  EXPECT_EQ(get("idx/4/info"), "object 4\r\nname=four\r\nend\r\n");
  EXPECT_FALSE(there("idx/4/extra"));
}

TEST_F(StoreTest, RemoveThenCreateInOneStoreRollsBackToTheRemovedFile) {
  for (bool fails : {true, false}) {
    put("status", kThree);
    {
      DataStore store;
      TestRecord rec("status");
      ASSERT_EQ(store.remove_file(rec), 0);
      store.set_share(true);
      store.set_tries(1);
      ASSERT_EQ(store.open_update_or_create(rec), 0);
      rec.name.set("fresh");
      ASSERT_EQ(store.append_record(rec, 1), 0);
      EXPECT_EQ(get("status"), "object 1\r\nname=fresh\r\nend\r\n");
      if (fails) {
        store.mark_failed();
      } else {
        ASSERT_EQ(store.commit_all(), 0);
      }
    }
    EXPECT_EQ(get("status"), fails ? kThree : "object 1\r\nname=fresh\r\nend\r\n") << fails;
  }
}

TEST_F(StoreTest, RemoveThenCloseCommitsTheRemoval) {
  put("recs/a", kThree);
  {
    DataStore store;
    TestRecord rec("recs/a");
    ASSERT_EQ(store.remove_file(rec), 0);
    EXPECT_EQ(store.close(rec), 0);
    store.mark_failed();
  }
  EXPECT_FALSE(there("recs/a"));
}

// ---- Skipped files ----------------------------------------------------------------

class MemoryObject : public TestRecord {
 public:
  bool skip_file() override { return true; }
  int read_fields(DataFile& file) override {
    ++reads;
    return file.is_empty() ? 0 : -1;
  }
  int reads = 0;
};

TEST_F(StoreTest, SkippedFileStaysAttachedToAnEmptyEntry) {
  DataStore store;
  MemoryObject obj;
  ASSERT_EQ(store.load_first(obj), 0);
  EXPECT_EQ(obj.reads, 1);
  EXPECT_EQ(store.file_index(obj), 0);
  EXPECT_EQ(store.record_count(obj), 0);
}

}  // namespace
}  // namespace tlv::store_test
