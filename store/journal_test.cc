#include "store/journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/codes.h"
#include "store/crash_point_test_support.h"
#include "store/install_paths.h"
#include "store/store_fixture_test_support.h"

namespace tlv::store_test {
namespace {

using platform::Err;

class JournalTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(base_ + "/data/tmp");
    put("a", std::string(3000, 'a') + "tail of a");
    put("b", "bbbbbbbbbb");
    buf_.resize(1024);  // smaller than a's bytes: saved in several pieces
  }
  void TearDown() override {
    // The journals these tests leave are theirs to look at, not backups.
    fs::remove_all(base_ + "/data/tmp");
    fs::create_directories(base_ + "/data/tmp");
    StoreTest::TearDown();
  }

  std::string jpath() const { return journal_path_of("t.1"); }

  int open_data(const std::string& rel, platform::File& f) {
    return platform::open_file(data(rel), platform::Share::U, platform::Disposition::OpenExisting, f) == Err::None
               ? 0
               : -1;
  }

  // The journal of one change: a's bytes from 2000 on and b's old length
  // (an append) in the first group, c created in the second.
  int write_journal(bool seal_second) {
    Journal j;
    if (j.create(jpath(), "t.1") != Err::None) return -1;
    platform::File a;
    platform::File b;
    if (open_data("a", a) != 0 || open_data("b", b) != 0) return -1;
    if (j.add_existing("a", a, a.size(), 2000, a.size(), buf_) != 0) return -1;
    if (j.add_existing("b", b, b.size(), b.size(), b.size(), buf_) != 0) return -1;
    if (j.seal_group() != 0) return -1;
    if (j.add_created("c", {}) != 0) return -1;
    if (seal_second && j.seal_group() != 0) return -1;
    j.abandon();
    return 0;
  }

  int read(JournalRead& out) {
    platform::File f;
    if (platform::open_file(jpath(), platform::Share::R, platform::Disposition::OpenExisting, f) != Err::None) {
      return kMissing;
    }
    return read_journal(f, out, buf_);
  }

  void flip_byte(std::int64_t at) {
    std::string bytes = platform_test::file_bytes(jpath());
    bytes[static_cast<std::size_t>(at)] ^= 0x20;
    std::ofstream(jpath(), std::ios::binary) << bytes;
  }

  std::vector<char> buf_;
};

TEST_F(JournalTest, SealedGroupsReadBackAndPlayBackTheOldBytes) {
  ASSERT_EQ(write_journal(true), 0);
  JournalRead r;
  ASSERT_EQ(read(r), 0);
  EXPECT_TRUE(r.sealed);
  EXPECT_EQ(r.txn, "t.1");
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].relative, "a");
  EXPECT_EQ(r.entries[0].from, 2000);
  EXPECT_EQ(r.entries[0].old_length, 3009);
  EXPECT_EQ(r.entries[1].relative, "b");
  EXPECT_EQ(r.entries[1].from, 10);
  EXPECT_EQ(r.entries[2].kind, JournalEntryKind::Created);
  EXPECT_EQ(r.entries[2].relative, "c");

  // The change: a rewritten from 1000 and cut short, b appended to.
  const std::string old_a = get("a");
  put("a", std::string(1000, 'a') + "new");
  put("b", "bbbbbbbbbb and more");
  platform::File j;
  ASSERT_EQ(platform::open_file(jpath(), platform::Share::R, platform::Disposition::OpenExisting, j), Err::None);
  for (int round = 0; round < 2; ++round) {  // played again after a cut: the same files
    for (const JournalEntry& e : r.entries) {
      if (e.kind != JournalEntryKind::Existing) continue;
      platform::File target;
      ASSERT_EQ(open_data(e.relative, target), 0);
      ASSERT_EQ(play_back_entry(j, e, target, buf_), 0);
    }
  }
  // Below 2000 nothing was saved: what the change wrote there stays, which a
  // journal whose store wrote only from 2000 on never meets.
  EXPECT_EQ(get("a").substr(2000), old_a.substr(2000));
  EXPECT_EQ(get("a").size(), old_a.size());
  EXPECT_EQ(get("b"), "bbbbbbbbbb");
}

TEST_F(JournalTest, OnlySealedGroupsCount) {
  ASSERT_EQ(write_journal(false), 0);
  JournalRead r;
  ASSERT_EQ(read(r), 0);
  EXPECT_TRUE(r.sealed);
  ASSERT_EQ(r.entries.size(), 2u);  // c's group was never sealed
  EXPECT_EQ(r.entries[1].relative, "b");

  Journal j;
  ASSERT_EQ(j.create(journal_path_of("t.2"), "t.2"), Err::None);
  ASSERT_EQ(j.add_created("c", {}), 0);
  j.abandon();
  platform::File f;
  ASSERT_EQ(platform::open_file(journal_path_of("t.2"), platform::Share::R, platform::Disposition::OpenExisting, f),
            Err::None);
  JournalRead none;
  ASSERT_EQ(read_journal(f, none, buf_), 0);
  EXPECT_FALSE(none.sealed);
  EXPECT_TRUE(none.entries.empty());
}

// A byte changed in a sealed group is damage, never a journal taken as
// unsealed; zeros over a seal are a seal that never reached the disk.
TEST_F(JournalTest, DamageIsToldFromAGroupNeverSealed) {
  ASSERT_EQ(write_journal(true), 0);
  const std::int64_t size = static_cast<std::int64_t>(platform_test::file_bytes(jpath()).size());
  fs::remove(jpath());
  struct Case {
    const char* what;
    std::int64_t at;
  } cases[] = {
      {"first seal's length", 12},
      {"first seal's check", 45},
      {"the journal's line", 50},
      {"an entry's line", 70},
      {"a's saved bytes", 200},
      {"the last byte", size - 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(write_journal(true), 0) << c.what;  // fresh
    flip_byte(c.at);
    JournalRead r;
    EXPECT_EQ(read(r), kBackupDamaged) << c.what;
    fs::remove(jpath());
  }
  ASSERT_EQ(write_journal(true), 0);
  std::string bytes = platform_test::file_bytes(jpath());
  bytes.replace(20, 28, std::string(28, '\0'));  // the first seal torn after 20 bytes
  std::ofstream(jpath(), std::ios::binary) << bytes;
  JournalRead r;
  ASSERT_EQ(read(r), 0);
  EXPECT_FALSE(r.sealed);
}

// A power cut at any call of the journal's writing, or after its last,
// under every drop pattern: the journal reads whole (a group sealed before
// the cut with exactly its entries), never damaged.
TEST_F(JournalTest, APowerCutAtAnyCallLeavesWholeGroupsOrNone) {
  int outcomes[3] = {0, 0, 0};  // none sealed, the first group, both
  for (int n = 1;; ++n) {
    bool ran_whole = false;
    for (unsigned pattern = 0; pattern < kPowerCutPatterns; ++pattern) {
      fs::remove(jpath());
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        crash_point::die_at = n;
        crash_point::calls = 0;
        crash_point::cut = AskedCut{static_cast<int>(pattern), platform::testing::PowerModel::Strict};
        platform::testing::start_power_log();
        platform::testing::set_call_hook([](platform::testing::Op) {
          if (++crash_point::calls != crash_point::die_at) return;
          cut_as_asked(crash_point::cut);
          ::_exit(kDiedAtCall);
        });
        const int rc = write_journal(true);
        end_after_last_call();
        ::_exit(rc == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 1) << "cut " << n;
      ran_whole = WEXITSTATUS(status) == 0;
      if (ran_whole) break;
      JournalRead r;
      const int rc = read(r);
      if (rc == kMissing) {
        ++outcomes[0];
        continue;
      }
      ASSERT_EQ(rc, 0) << "cut " << n << " pattern " << pattern;
      const std::size_t groups = !r.sealed ? 0 : r.entries.size() == 2 ? 1 : 2;
      ASSERT_TRUE(!r.sealed || r.entries.size() == 2 || r.entries.size() == 3) << n;
      if (r.sealed) {
        EXPECT_EQ(r.txn, "t.1");
        EXPECT_EQ(r.entries[0].relative, "a");
        EXPECT_EQ(r.entries[0].old_length, 3009);
      }
      ++outcomes[groups];
    }
    if (ran_whole) break;
    ASSERT_LT(n, 200);
  }
  // Every outcome was met: the cuts reached both seals.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
  EXPECT_GT(outcomes[2], 0);
}

}  // namespace
}  // namespace tlv::store_test
