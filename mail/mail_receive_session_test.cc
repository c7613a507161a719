// The receive session's list of "UIDL.log" rows, its writes under a backup,
// the inbox record's recount, and the lock and status of a check.
#include "mail/mail_receive_session.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "mail/codes.h"
#include "mail/mail_account.h"
#include "mail/mail_test_support.h"
#include "mail/pop3_test_support.h"
#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "store/backup_file.h"
#include "store/backup_record_test_support.h"

namespace tlv {
namespace {

using mail_test::crlf;
using platform::testing::Op;

constexpr const char* kMsgA = "202401010000000001";
constexpr const char* kMsgB = "202401010000000002";
constexpr const char* kMsgC = "202401010000000003";

class SessionTest : public mail_test::MailTest {
 protected:
  void put_folder(int folder, const std::string& uidl, const std::vector<const char*>& files) {
    std::string dir = "user/5/mail/" + std::to_string(folder) + "/";
    put(dir + "UIDL.log", uidl);
    for (const char* f : files) put(dir + f, std::string("message ") + f + "\n");
  }
  // A backup left behind may only be an emptied one, which restores nothing.
  void expect_no_live_backup() {
    for (const std::string& b : backups_left()) EXPECT_EQ(std::filesystem::file_size(b), 0u) << b;
    remove_backups();
  }
  void account_on(MailAccount& a, int port, const char* password = "secret", const char* timeout = "2") {
    a.set_user_id("5");
    a.set_field("pop3server", "127.0.0.1");
    a.set_field("pop3", std::to_string(port).c_str());
    a.set_field("userid", "tuser");
    a.set_field("_word", password);
    a.set_field("timeout", timeout);
    a.set_field("sync", "1");
  }
};

TEST_F(SessionTest, RewritesRowsWithCrLfAndAccountColumnOnlyWhenSet) {
  put_folder(2,
             "0 skipped 0 0 0\n" + std::string(kMsgA) + "   uid-a 1 0 0 7\n" + kMsgB + " uid-b 0 0 0\r\n" + kMsgC +
                 "\tuid-c 0 0 0 0 extra\n",
             {kMsgA, kMsgB, kMsgC});
  MailReceiveSession s;
  ASSERT_EQ(s.load_uidl("5", 2, true), 0);
  ASSERT_EQ(s.entries().size(), 3u);
  EXPECT_EQ(s.undeleted_count(), 3);
  ASSERT_EQ(s.take_current(), 0);
  EXPECT_EQ(s.current_file_name(), kMsgA);
  EXPECT_EQ(s.current_seen(), 1);
  ASSERT_EQ(s.write_uidl_log(), 0);
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"), std::string(kMsgA) + " uid-a 1 0 0 7\r\n" + kMsgB + " uid-b 0 0 0\r\n" +
                                               kMsgC + " uid-c 0 0 0\r\n");
}

// A list read without holding it and written later keeps what others
// wrote in between: a row changed here is written as changed here, one
// changed there as changed there, one that went there goes unless it
// changed here, and rows added there follow.
TEST_F(SessionTest, AWriteKeepsWhatOthersChangedSinceTheRead) {
  constexpr const char* kMsgD = "202401010000000004";
  constexpr const char* kMsgE = "202401010000000005";
  const auto row = [](const char* name, const char* uid, int seen) {
    return std::string(name) + " " + uid + " " + std::to_string(seen) + " 0 0\r\n";
  };
  put_folder(2, row(kMsgA, "uid-a", 0) + row(kMsgB, "uid-b", 0) + row(kMsgC, "uid-c", 0) + row(kMsgD, "uid-d", 0),
             {kMsgA, kMsgB, kMsgC, kMsgD, kMsgE});
  MailReceiveSession s;
  ASSERT_EQ(s.load_uidl("5", 2, false), 0);
  ASSERT_EQ(s.entries().size(), 4u);
  s.entries()[0].seen = 1;
  s.entries()[3].seen = 1;
  put("user/5/mail/2/UIDL.log", row(kMsgA, "uid-a", 0) + row(kMsgB, "uid-b", 1) + row(kMsgE, "uid-e", 0));
  ASSERT_EQ(s.write_uidl_log(), 0);
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"),
            row(kMsgA, "uid-a", 1) + row(kMsgB, "uid-b", 1) + row(kMsgD, "uid-d", 1) + row(kMsgE, "uid-e", 0));
}

TEST_F(SessionTest, DeletedRowStaysOnlyForInboxServerMessages) {
  struct Case {
    int folder;
    const char* columns;  // unique id and account column of the row
    const char* after;    // nullptr: no "UIDL.log" left
  } cases[] = {
      {1, "server-id 0 1 0 3", "202401010000000001 server-id 0 1 1 3\r\n"},
      // A server's id that reads "out..." is still a server's: the row waits.
      {1, "out0001 0 1 0 3", "202401010000000001 out0001 0 1 1 3\r\n"},
      {1, "out 0 1 0", nullptr},  // a sent message's row: no account column
      {2, "server-id 0 1 0 3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " " + c.columns);
    put_folder(c.folder, std::string(kMsgA) + " " + c.columns + "\n", {kMsgA});
    MailReceiveSession s;
    ASSERT_EQ(s.load_uidl("5", c.folder, false), 0);
    s.entries()[0].deleted = 1;
    ASSERT_EQ(s.write_uidl_log(), 0);
    EXPECT_FALSE(there("user/5/mail/" + std::to_string(c.folder) + "/" + kMsgA));
    if (c.after == nullptr) {
      EXPECT_FALSE(there("user/5/mail/" + std::to_string(c.folder) + "/UIDL.log"));
    } else {
      EXPECT_EQ(get("user/5/mail/" + std::to_string(c.folder) + "/UIDL.log"), c.after);
    }
  }
}

TEST_F(SessionTest, DeletedRowsRemoveOnlyMessageFiles) {
  // A row may name any file of the folder: the folder record, the rotation
  // copy, a name one digit short. None of them is a message file.
  for (const char* name : {"info", "UIDL.old", "20240101000000001"}) {
    SCOPED_TRACE(name);
    put("user/5/mail/1/" + std::string(name), "kept");
    put_folder(1, std::string(name) + " u9 0 0 1 1\n" + kMsgA + " uid-a 0 0 1 1\n", {kMsgA});
    MailReceiveSession s;
    ASSERT_EQ(s.load_uidl("5", 1, false), 0);
    ASSERT_EQ(s.write_uidl_log(), 0);
    EXPECT_EQ(get("user/5/mail/1/" + std::string(name)), "kept");
    EXPECT_FALSE(there(std::string("user/5/mail/1/") + kMsgA)) << "a message file of a deleted row goes";
  }
}

TEST_F(SessionTest, NamesThatLeaveTheFolderAreNeverTouched) {
  put("user/5/outside", "keep");
  put_folder(2, "../../outside uid 0 1 0\n", {});
  MailReceiveSession s;
  ASSERT_EQ(s.load_uidl("5", 2, false), 0);
  s.entries()[0].deleted = 1;
  ASSERT_EQ(s.write_uidl_log(), 0);
  EXPECT_EQ(get("user/5/outside"), "keep");
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"), "../../outside uid 0 1 1\r\n");
  EXPECT_EQ(s.load_uidl("1/../2", 2, false), kRecvUidlOpenFailed);
}

TEST_F(SessionTest, ListKeptForRewritingIsLeftAsItWasWhenNotWritten) {
  const std::string before = std::string(kMsgA) + " uid-a 0 0 0\n";
  put_folder(2, before, {kMsgA});
  {
    MailReceiveSession s;
    ASSERT_EQ(s.load_uidl("5", 2, true), 0);
    EXPECT_TRUE(s.keeps_uidl_log());
    s.entries()[0].deleted = 1;
  }
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"), before);
  EXPECT_TRUE(there(std::string("user/5/mail/2/") + kMsgA));
}

TEST_F(SessionTest, MissingListAndEmptyListCodes) {
  MailReceiveSession s;
  EXPECT_EQ(s.load_uidl("5", 2, false), kRecvNoUidlLog);
  EXPECT_EQ(s.load_uidl("5", 2, true), kRecvNoUidlLog);
  EXPECT_EQ(s.write_uidl_log(), kRecvNoEntries);
  EXPECT_EQ(s.take_current(), kRecvNoEntries);
  EXPECT_EQ(s.set_entry_flag(1), kRecvNoEntries);
  put_folder(2, std::string(kMsgA) + " uid-a 0 0 1\n", {kMsgA});
  ASSERT_EQ(s.load_uidl("5", 2, false), 0);
  s.go_to_last_undeleted();
  EXPECT_EQ(s.take_current(), kRecvNoCurrent);
  EXPECT_FALSE(s.current_is_deleted());
}

// Every single platform fault during a rewrite: the list is either the new
// one or byte for byte the old one, and every message file it lists exists.
TEST_F(SessionTest, EveryFaultWhileRewritingLeavesTheListIdentical) {
  const std::string before = std::string(kMsgA) + " uid-a 0 1 0\r\n" + kMsgB + " uid-b 0 0 0\r\n";
  const std::string after = std::string(kMsgA) + " uid-a 1 1 0\r\n";
  for (bool keep_open : {false, true}) {
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::Seek, Op::Truncate, Op::Remove, Op::Copy, Op::Rename}) {
      for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(std::to_string(keep_open) + " op " + std::to_string(static_cast<int>(op)) + " nth " +
                     std::to_string(nth));
        put_folder(2, before, {kMsgA, kMsgB});
        int rc = 0;
        {
          MailReceiveSession s;
          ASSERT_EQ(s.load_uidl("5", 2, keep_open), 0);
          s.entries()[0].seen = 1;
          s.entries()[1].deleted = 1;
          platform::testing::reset_faults();
          platform::testing::fail_nth(op, nth);
          rc = s.write_uidl_log();
        }
        platform::testing::reset_faults();
        std::string now = get("user/5/mail/2/UIDL.log");
        if (rc != 0) {
          EXPECT_EQ(now, before);
          EXPECT_TRUE(there(std::string("user/5/mail/2/") + kMsgB));
        } else {
          EXPECT_EQ(now, after);
        }
        EXPECT_TRUE(there(std::string("user/5/mail/2/") + kMsgA));
        expect_no_live_backup();
      }
    }
  }
}

// A write of a long list saves in its backup only the old bytes from the
// first it changes on: nothing but the old length for an append, whatever
// the list's length.
class SavedBytesTest : public SessionTest {
 protected:
  // Row i of a list another account's receive wrote (a page writes CR LF).
  static std::string row(int i, const char* end = "\n") {
    char name[24];  // 18 digits for the rows made here; room for any int
    std::snprintf(name, sizeof name, "2024010100%08d", i);
    return std::string(name) + " old-" + std::to_string(i) + " 0 0 0 2" + end;
  }
  // n rows, the middle one `middle` when given.
  static std::string list_of(int n, const std::string& middle, const char* end) {
    std::string out;
    for (int i = 0; i < n; ++i) out += i == n / 2 && !middle.empty() ? middle : row(i, end);
    return out;
  }
  // Runs `write` with the list's backup watched at every platform call: the
  // record at its largest (its bytes only grow until it goes).
  std::string largest_record(int folder, const std::function<void()>& write) {
    const std::string path = backup_path_of("user/5/mail/" + std::to_string(folder) + "/UIDL.log");
    std::string largest;
    platform::testing::set_call_hook([&](Op) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size > largest.size()) largest = platform_test::file_bytes(path);
    });
    write();
    platform::testing::set_call_hook(nullptr);
    return largest;
  }
};

TEST_F(SavedBytesTest, AWriteSavesOnlyTheOldBytesFromTheFirstItChangesOn) {
  pop3_test::ScriptServer server("plain");  // two new messages, uid-1 and uid-2
  ASSERT_GT(server.port(), 0);
  MailAccount account;
  account_on(account, server.port());
  const auto receive = [&] {
    MailReceiveSession s;
    EXPECT_EQ(s.receive_and_load("5", 1, 1, -1, "1", &account, false, false), 0);
    EXPECT_EQ(s.received_count(), 2);
  };
  // A page marks the middle row read (or nothing) and writes the list.
  const auto page = [](bool keep_open, bool mark) {
    return [keep_open, mark] {
      MailReceiveSession s;
      ASSERT_EQ(s.load_uidl("5", 2, keep_open), 0);
      if (mark) s.entries()[s.entries().size() / 2].seen = 1;
      EXPECT_EQ(s.write_uidl_log(), 0);
    };
  };
  // The seen column of the middle row (a name, an id, then seen).
  const auto middle_seen = [](int n, const char* end) {
    const std::string list = list_of(n, "", end);
    const std::size_t at = list.find(row(n / 2, end));
    return static_cast<std::int64_t>(list.find(' ', list.find(' ', at) + 1) + 1);
  };
  // This account's deleted row whose message left the server: the receive
  // drops it (its name shares no first byte with the next row's).
  const std::string expired = "199901010000000001 uid-9 0 0 1 1\n";
  struct Case {
    const char* what;
    int folder;
    const char* end;
    std::string middle;
    std::function<void()> write;
    // The first byte the write changes in a list of n rows; -1: none.
    std::function<std::int64_t(int n)> from;
  };
  const Case cases[] = {
      {"a receive that appends rows saves no bytes, only the old length", 1, "\n", "", receive,
       [](int n) { return static_cast<std::int64_t>(list_of(n, "", "\n").size()); }},
      {"a receive that drops a middle row saves from that row on", 1, "\n", expired, receive,
       [&](int n) { return static_cast<std::int64_t>(list_of(n, expired, "\n").find(expired)); }},
      {"a held page's mark saves from the middle row's seen column on", 2, "\r\n", "", page(true, true),
       [&](int n) { return middle_seen(n, "\r\n"); }},
      {"a page's mark saves from the middle row's seen column on", 2, "\r\n", "", page(false, true),
       [&](int n) { return middle_seen(n, "\r\n"); }},
      {"a page that changes nothing saves nothing", 2, "\r\n", "", page(false, false),
       [](int) { return std::int64_t{-1}; }},
  };
  for (const Case& c : cases) {
    // The record beside what it saved: the same for both lengths.
    std::vector<std::size_t> overhead;
    for (const int n : {100, 2000}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " rows");
      std::filesystem::remove_all(data("user/5/mail"));
      const std::string before = list_of(n, c.middle, c.end);
      put("user/5/mail/" + std::to_string(c.folder) + "/UIDL.log", before);
      const std::string record = largest_record(c.folder, c.write);
      ASSERT_FALSE(record.empty());
      const store_test::Saved saved = store_test::saved_of(record);
      const std::int64_t from = c.from(n);
      const std::int64_t length = static_cast<std::int64_t>(before.size());
      if (from < 0) {
        EXPECT_EQ(saved, store_test::Saved{});
        EXPECT_EQ(get("user/5/mail/2/UIDL.log"), before);
      } else {
        EXPECT_EQ(saved, (store_test::Saved{{{from, length}}, length - from}));
        EXPECT_EQ(get("user/5/mail/" + std::to_string(c.folder) + "/UIDL.log").compare(0, from, before, 0, from), 0)
            << "the bytes before it stay";
      }
      overhead.push_back(record.size() - static_cast<std::size_t>(saved.bytes));
      std::printf("%s, %d rows (%lld bytes): %zu bytes to data/tmp, %lld of them old bytes\n", c.what, n,
                  static_cast<long long>(length), record.size(), static_cast<long long>(saved.bytes));
    }
    EXPECT_EQ(overhead[0], overhead[1]) << c.what;
  }
}

// A first list of a folder is made new: a failed write leaves no list and
// no directory behind.
TEST_F(SessionTest, EveryFaultWhileMakingAFirstListLeavesNone) {
  put_folder(1, std::string(kMsgA) + " uid-a 1 0 0 4\n", {kMsgA});
  for (Op op : {Op::Open, Op::Write, Op::Mkdir, Op::Truncate, Op::Seek, Op::Remove}) {
    for (int nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " nth " + std::to_string(nth));
      MailReceiveSession source;
      ASSERT_EQ(source.load_uidl("5", 1, false), 0);
      ASSERT_EQ(source.take_current(), 0);
      int rc = 0;
      {
        MailReceiveSession dest;
        ASSERT_EQ(dest.record_message("5", 4, source), 0);
        platform::testing::reset_faults();
        platform::testing::fail_nth(op, nth);
        rc = dest.write_uidl_log();
        platform::testing::reset_faults();
      }
      if (rc != 0) {
        EXPECT_FALSE(there("user/5/mail/4"));
      } else {
        EXPECT_EQ(get("user/5/mail/4/UIDL.log"), std::string(kMsgA) + " uid-a 1 0 0 4\r\n");
      }
      expect_no_live_backup();
      std::filesystem::remove_all(data("user/5/mail/4"));
    }
  }
}

TEST_F(SessionTest, RecountMakesTheInboxRecordFromTheList) {
  put("user/5/mail/1/info",
      crlf("object 1\nedit=true\nclosemail=1\nintg=0\nName=Inbox\ncount=2\nsize=10\nlater=kept\nend\n"));
  put_folder(1,
             std::string(kMsgA) + " uid-a 0 1 0 1\n" + kMsgB + " uid-b 1 1 0 1\n" + kMsgC + " uid-c 0 0 0 1\n",
             {kMsgA, kMsgC});
  const auto sizes = std::filesystem::file_size(inbox(kMsgA)) + std::filesystem::file_size(inbox(kMsgC));
  MailReceiveSession s;
  ASSERT_EQ(s.read_uidl_log("5", 1, true, false), 0);
  EXPECT_EQ(s.new_entry_count(), 2);
  // Every row not deleted counts (the listed B without a file with size 0),
  // whatever the record said before.
  EXPECT_EQ(get("user/5/mail/1/info"), crlf("object 1\nedit=true\nclosemail=2\nintg=0\nName=Inbox\ncount=3\nsize=" +
                                            std::to_string(sizes) + "\nlater=kept\nend\n"));
}

TEST_F(SessionTest, EveryFaultWhileTheInboxRecordIsUpdatedLeavesItIdentical) {
  const std::string info = crlf("object 1\nedit=true\nclosemail=0\nintg=0\nName=Inbox\ncount=1\nsize=5\nend\n");
  const std::string updated =
      crlf("object 1\nedit=true\nclosemail=1\nintg=0\nName=Inbox\ncount=1\nsize=" +
           std::to_string(std::string("message 202401010000000001\n").size()) + "\nend\n");
  for (Op op : {Op::Open, Op::Read, Op::Write, Op::Seek, Op::Truncate, Op::Copy, Op::CopyRead, Op::CopyWrite,
                Op::Remove, Op::Rename}) {
    for (int nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " nth " + std::to_string(nth));
      put("user/5/mail/1/info", info);
      put_folder(1, std::string(kMsgA) + " uid-a 0 1 0 1\n", {kMsgA});
      platform::testing::reset_faults();
      platform::testing::fail_nth(op, nth);
      int rc = 0;
      {
        MailReceiveSession s;
        rc = s.read_uidl_log("5", 1, true, false);
      }
      platform::testing::reset_faults();
      // kRemoveFailed: written, but a record after the commit point could
      // only be emptied.
      if (rc != 0 && rc != kRemoveFailed) {
        EXPECT_EQ(get("user/5/mail/1/info"), info);
      } else {
        EXPECT_EQ(get("user/5/mail/1/info"), updated);
      }
      expect_no_live_backup();
    }
  }
}

TEST_F(SessionTest, RecordsAMovedMessageInTheDestination) {
  put_folder(1, std::string(kMsgA) + " uid-a 1 0 0 4\n", {kMsgA});
  MailReceiveSession source;
  ASSERT_EQ(source.load_uidl("5", 1, false), 0);
  ASSERT_EQ(source.take_current(), 0);
  MailReceiveSession dest;
  ASSERT_EQ(dest.record_message("5", 2, source), 0);
  ASSERT_EQ(dest.write_uidl_log(), 0);
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"), std::string(kMsgA) + " uid-a 1 0 0 4\r\n");
}

// --- Checks -------------------------------------------------------------------------------

TEST_F(SessionTest, CheckWhileTheLockIsHeldGivesBusyAfterItsTries) {
  std::filesystem::create_directories(inbox());
  platform::File holder;
  ASSERT_EQ(platform::open_file(inbox("tmprecvlock"), platform::Share::U, platform::Disposition::OpenAlways, holder),
            platform::Err::None);
  MailAccount a;
  account_on(a, 1);
  MailReceiveSession s;
  int count = 0;
  EXPECT_EQ(s.check_mail("5", count, &a, "1", 0), kRecvFolderBusy);
  EXPECT_EQ(sleeps_.size(), static_cast<std::size_t>(MailReceiveSession::kLockRetry.tries));
  EXPECT_FALSE(s.holds_lock());
}

TEST_F(SessionTest, RefusedLoginGivesItsCodeAndTheServerReplyAndReleasesTheLock) {
  pop3_test::ScriptServer server("badpass");
  ASSERT_GT(server.port(), 0);
  MailAccount a;
  account_on(a, server.port());
  MailReceiveSession s;
  int count = 0;
  EXPECT_EQ(s.check_mail("5", count, &a, "1", 0), kRecvLoginRefused);
  EXPECT_EQ(s.status_message().substr(0, 19), "-ERR [AUTH] refused");
  EXPECT_FALSE(s.holds_lock());
  // The password went out in plain text, its stored form stays scrambled.
  EXPECT_NE(server.commands().find("PASS secret"), std::string::npos);
}

TEST_F(SessionTest, FailedQuitKeepsTheLockUntilTheSessionEnds) {
  pop3_test::ScriptServer server("plain");
  ASSERT_GT(server.port(), 0);
  MailAccount a;
  account_on(a, server.port());
  {
    MailReceiveSession s;
    ASSERT_EQ(s.start("5", 1, a, "1"), 0);
    EXPECT_TRUE(s.holds_lock());
    platform::testing::fail_nth(Op::Send, 1);
    EXPECT_EQ(s.pop3_close(), kRecvQuitFailed);
    EXPECT_TRUE(s.holds_lock());
    // The same session may start again (the next account of a count).
    ASSERT_EQ(s.start("5", 1, a, "1"), 0);
    platform::testing::fail_nth(Op::Send, 1);
    EXPECT_EQ(s.pop3_close(), kRecvQuitFailed);
  }
  MailReceiveSession next;
  ASSERT_EQ(next.start("5", 1, a, "1"), 0);
  EXPECT_EQ(next.pop3_close(), 0);
}

TEST_F(SessionTest, NoAccountAndNoDefaultAccountOpensNothing) {
  MailReceiveSession s;
  int count = 7;
  EXPECT_EQ(s.check_mail("5", count, nullptr, nullptr, 0), kRecvNoDefaultAccount);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(there("user/5/mail/1/tmprecvlock"));
}

TEST_F(SessionTest, LongAccountTimeOutIsCapped) {
  pop3_testing_set_second_ms(10);
  pop3_test::ScriptServer server("slow");  // greets after three seconds
  ASSERT_GT(server.port(), 0);
  MailAccount a;
  account_on(a, server.port(), "secret", "1000");
  MailReceiveSession s;
  int count = 0;
  // The capped 300 ms end before the greeting comes: an account's own
  // 1,000 s (10 s here) would have read it. On a stopped clock the wait is
  // given the whole capped time-out.
  platform::testing::set_monotonic_clock(0);
  platform::testing::log_socket_waits(true);
  EXPECT_EQ(s.check_mail("5", count, &a, "1", 0), kRecvTimeout);
  using platform::testing::SocketWait;
  using platform::testing::WaitKind;
  EXPECT_EQ(pop3_test::waits_of(WaitKind::Receive), (std::vector<SocketWait>{{WaitKind::Receive, 300, true}}));
  platform::testing::set_monotonic_clock(std::nullopt);
}

TEST_F(SessionTest, ReceivesFromDovecotIntoTheInboxAndCountsIt) {
  pop3_test::Dovecot* server = pop3_test::shared_dovecot();
  TLV_NEED_DOVECOT(server);
  ASSERT_TRUE(server->clear());
  ASSERT_TRUE(server->deliver({"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n"}));
  MailAccount a;
  account_on(a, server->port());
  MailReceiveSession s;
  ASSERT_EQ(s.receive_and_load("5", 1, 1, -1, "1", &a, true, false), 0);
  EXPECT_EQ(s.received_count(), 2);
  EXPECT_EQ(s.pop3_close(), 0);
  EXPECT_EQ(listed_files(), message_files());
  EXPECT_EQ(message_files().size(), 2u);
  EXPECT_NE(get("user/5/mail/1/info").find("count=2\r\n"), std::string::npos);
  EXPECT_EQ(server->uidl().size(), 2u);  // kept on the server ("sync" 1)
}

}  // namespace
}  // namespace tlv
