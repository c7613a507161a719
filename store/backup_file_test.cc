// A dead store's backup whose bytes were damaged on the disk, or that this
// process may not look at: it is never restored, and the file is never read
// past it.
#include "store/backup_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"
#include "store/trace_log.h"

namespace tlv::store_test {
namespace {

using platform::Err;
using platform::testing::Op;

// Large enough that the saved bytes span several 512-byte sectors.
std::string old_content() {
  std::string out = rec("1", "old");
  for (int i = 2; i <= 40; ++i) out += rec(std::to_string(i), "record number " + std::to_string(i) + " kept as it was");
  return out;
}

// The record an earlier build left of `relative` holding `bytes`: a full
// copy, its mark written, with the check unless `checked` is false (the
// format before that).
std::string full_copy_record(const std::string& relative, const std::string& bytes, bool checked) {
  char length[21];
  std::snprintf(length, sizeof length, "%020zu", bytes.size());
  std::string head = std::string("TLVBACKUP E ") + length + (checked ? ":--------" : "") + "\n" + relative + "\n\n";
  if (checked) {
    // The check: the bytes' CRC continued over the header less the check.
    std::uint32_t crc = crc32c(crc32c(crc32c(0, bytes), std::string_view(head).substr(0, 33)),
                               std::string_view(head).substr(41));
    char check[9];
    std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(crc));
    head.replace(33, 8, check);
  }
  return head + bytes;
}

void overwrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The journal in the backup directory of `record_path`, or "" when none is.
std::string journal_beside(const std::string& record_path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(record_path).parent_path(), ec)) {
    if (entry.path().filename().string().rfind("jrn", 0) == 0) return entry.path().string();
  }
  return {};
}

// recs/a as a store that died right before its commit point left it: the
// new bytes written and synced, its record and its transaction's sealed
// journal of the old bytes beside it, nobody holding any of them.
class DeadStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record_path_ = backup_path_of("recs/a");
    put("recs/a", old_);
    {
      DataStore store;
      TestRecord a("recs/a");
      a.name.set("uncommitted");
      ASSERT_EQ(store.update(a, 1), 0);
      // The commit's first removal is the journal's: the commit point.
      bool caught = false;
      platform::testing::set_call_hook([&](Op op) {
        if (op != Op::Remove || caught) return;
        caught = true;
        journal_path_ = journal_beside(record_path_);
        record_ = platform_test::file_bytes(record_path_);
        journal_ = platform_test::file_bytes(journal_path_);
        uncommitted_ = get("recs/a");
      });
      // It runs on to its end, which leaves nothing behind to lay out over.
      const int committed = store.commit_all();
      platform::testing::set_call_hook(nullptr);
      ASSERT_EQ(committed, 0);
      ASSERT_TRUE(caught);
    }
    ASSERT_EQ(backups_left(), std::vector<std::string>{});
    ASSERT_NE(journal_path_, "");
    ASSERT_NE(uncommitted_.find("name=uncommitted"), std::string::npos);
    ASSERT_EQ(get("recs/a"), uncommitted_);
    ASSERT_EQ(record_.find("TLVBACKUP R "), 0u);
    ASSERT_GT(journal_.size(), 1024u);
    lay_out(record_, &journal_);
    platform::testing::set_clock(1710460800);  // 2024-03-15
    trace_log_set_file(base_ + "/trace20240315.log");
  }
  // The data file, the record and the journal (none when null) as a dead
  // store left them.
  void lay_out(const std::string& record, const std::string* journal = nullptr,
               const std::string* data_bytes = nullptr) {
    overwrite(data("recs/a"), data_bytes != nullptr ? *data_bytes : uncommitted_);
    overwrite(record_path_, record);
    if (journal != nullptr) {
      overwrite(journal_path_, *journal);
    } else {
      fs::remove(journal_path_);
    }
  }
  // A later request's read of recs/a.
  int read(std::string* name = nullptr, int tries = 1) {
    DataStore store;
    store.set_tries(tries);
    TestRecord r("recs/a");
    int rc = store.load_by_id(r, 1);
    if (name != nullptr && rc == 0 && r.name.c_str() != nullptr) *name = r.name.c_str();
    return rc;
  }
  std::string traced() const { return platform_test::file_bytes(base_ + "/trace20240315.log"); }

  const std::string old_ = old_content();
  std::string record_path_;
  std::string record_;  // its header alone
  std::string journal_path_;
  std::string journal_;  // one sealed group: record 1 was rewritten, the whole file saved
  std::string uncommitted_;
  const std::string full_copy_ = full_copy_record("recs/a", old_, true);
};

TEST_F(DeadStoreTest, AnUndamagedBackupRestoresTheFile) {
  std::string name;
  EXPECT_EQ(read(&name), 0);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(get("recs/a"), old_);
  EXPECT_EQ(traced(), "");
  // The transaction's last record took its journal with it.
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
}

TEST_F(DeadStoreTest, ABackupOfTheFormatWithoutACheckStillRestores) {
  // What an earlier version left: no ":<check>" after the length.
  lay_out(full_copy_record("recs/a", old_, false));
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(get("recs/a"), old_);
}

// A full copy, as the build before chunks left it, restores as ever.
TEST_F(DeadStoreTest, AFullCopyOfAnEarlierBuildStillRestores) {
  lay_out(full_copy_);
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(get("recs/a"), old_);
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
}

// Which file a case changes: this build's record or journal (the other
// laid out as it was), or the full copy an earlier build left (alone).
enum class Part { Record, Journal, FullCopy };

struct DamageCase {
  const char* what;
  Part part;
  // Null: the file never reached the disk.
  std::function<void(std::string& bytes)> damage;
};

void flip(std::string& bytes, std::size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x01); }
std::size_t header_end(const std::string& record) { return record.find("\n\n") + 2; }
std::size_t first_line_end(const std::string& record) { return record.find('\n'); }

// The journal's parts: its first seal, the payload's first line, the entry
// line and its path, then the saved bytes to the end.
constexpr std::size_t kGroupSeal = 48;
std::size_t entry_line_at(const std::string& j) { return j.find("TLVFILE "); }
std::size_t saved_at(const std::string& j) { return j.find('\n', entry_line_at(j)) + 1 + std::string("recs/a").size(); }

// The bytes a case lays out: the record, and the journal unless it is lost.
struct LaidOut {
  std::string record;
  std::string journal;
  bool journal_there = true;
};

class DamageTableTest : public DeadStoreTest, public ::testing::WithParamInterface<DamageCase> {
 protected:
  LaidOut damaged() const {
    const DamageCase& c = GetParam();
    LaidOut out{c.part == Part::FullCopy ? full_copy_ : record_, journal_, c.part != Part::FullCopy};
    std::string& bytes = c.part == Part::Journal ? out.journal : out.record;
    if (c.damage) {
      c.damage(bytes);
    } else {
      out.journal_there = false;
    }
    return out;
  }
  void lay_out_case(const LaidOut& l, const std::string& data_bytes) {
    lay_out(l.record, l.journal_there ? &l.journal : nullptr, &data_bytes);
  }
};

class DamagedBackupTest : public DamageTableTest {};

TEST_P(DamagedBackupTest, IsNeverRestoredAndStaysForTheAdministrator) {
  const LaidOut laid = damaged();
  ASSERT_TRUE(laid.record != record_ || laid.journal != journal_);
  lay_out_case(laid, uncommitted_);
  // Reads and updates alike answer the damage and change nothing.
  EXPECT_EQ(read(), kBackupDamaged);
  {
    DataStore store;
    store.set_tries(1);
    TestRecord a("recs/a");
    a.name.set("later");
    EXPECT_EQ(store.update(a, 1), kBackupDamaged);
  }
  EXPECT_EQ(get("recs/a"), uncommitted_);
  EXPECT_EQ(platform_test::file_bytes(record_path_), laid.record);
  if (laid.journal_there) {
    EXPECT_EQ(platform_test::file_bytes(journal_path_), laid.journal);
  }
  EXPECT_NE(traced().find("damaged"), std::string::npos);
  EXPECT_NE(traced().find(GetParam().part == Part::Journal ? journal_path_ : record_path_), std::string::npos);
  remove_backups();
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, DamagedBackupTest,
    ::testing::Values(
        // The header: "TLVBACKUP R <length>:<check> <transaction> <journal>".
        DamageCase{"magic", Part::Record, [](std::string& r) { flip(r, 0); }},
        // Taken for a record of a created file, it would remove the file.
        DamageCase{"kind", Part::Record, [](std::string& r) { r[10] = 'C'; }},
        DamageCase{"length_first", Part::Record, [](std::string& r) { flip(r, 12); }},
        DamageCase{"length_last", Part::Record, [](std::string& r) { flip(r, 31); }},
        // Never taken for a copy that did not complete, which is removed.
        DamageCase{"length_as_incomplete", Part::Record, [](std::string& r) { r[20] = '-'; }},
        DamageCase{"check_separator", Part::Record, [](std::string& r) { r[32] = ' '; }},
        DamageCase{"check_first", Part::Record, [](std::string& r) { flip(r, 33); }},
        DamageCase{"check_last", Part::Record, [](std::string& r) { flip(r, 40); }},
        DamageCase{"transaction", Part::Record, [](std::string& r) { flip(r, 43); }},
        DamageCase{"journal_name", Part::Record, [](std::string& r) { flip(r, first_line_end(r) - 1); }},
        // Read as another file's record, it is never acted on either.
        DamageCase{"path", Part::Record, [](std::string& r) { flip(r, first_line_end(r) + 1); }},
        // The journal: "TLVGROUP <length> <crc> <check>\n", then its payload.
        DamageCase{"seal_length", Part::Journal, [](std::string& j) { flip(j, 28); }},
        DamageCase{"seal_crc", Part::Journal, [](std::string& j) { flip(j, 31); }},
        DamageCase{"seal_check", Part::Journal, [](std::string& j) { flip(j, 46); }},
        DamageCase{"journal_first_line", Part::Journal, [](std::string& j) { flip(j, kGroupSeal + 3); }},
        DamageCase{"entry_line", Part::Journal, [](std::string& j) { flip(j, entry_line_at(j) + 30); }},
        DamageCase{"saved_first", Part::Journal, [](std::string& j) { flip(j, saved_at(j)); }},
        DamageCase{"saved_middle", Part::Journal, [](std::string& j) { flip(j, (saved_at(j) + j.size()) / 2); }},
        DamageCase{"saved_last", Part::Journal, [](std::string& j) { flip(j, j.size() - 1); }},
        DamageCase{"sector_of_zeros", Part::Journal, [](std::string& j) { j.replace(512, 512, 512, '\0'); }},
        // Of a full copy: a copy cut off before its end is torn.
        DamageCase{"saved_bytes_cut", Part::FullCopy, [](std::string& r) { r.pop_back(); }},
        DamageCase{"saved_bytes_all_gone", Part::FullCopy, [](std::string& r) { r.resize(header_end(r)); }},
        DamageCase{"full_copy_middle", Part::FullCopy, [](std::string& r) { flip(r, (header_end(r) + r.size()) / 2); }},
        DamageCase{"full_copy_check", Part::FullCopy, [](std::string& r) { flip(r, 34); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.what); });

// What a power cut leaves before its store wrote the data file: a record
// whose header was lost (the journal, sealed, tells what to put back), a
// journal never sealed (nothing was written after it), a mark of an
// earlier build's full copy cut off within its write. The file ends as it
// was, nothing is left, and nobody is told of damage.
class TornRecordTest : public DamageTableTest {};

// The record as it was before its mark was written, with the first `kept`
// bytes of the mark's write on the disk.
void tear_mark(std::string& r, std::size_t kept) {
  const std::string before = std::string(20, '-') + ":" + std::string(8, '-');
  r.replace(12 + kept, before.size() - kept, before.substr(kept));
}

TEST_P(TornRecordTest, LeavesTheFileAsItWas) {
  const LaidOut torn = damaged();
  ASSERT_TRUE(torn.record != record_ || torn.journal != journal_ || !torn.journal_there);
  // Once the journal sealed its group, the file may have been written;
  // before, never.
  const bool sealed = GetParam().part == Part::Record;
  lay_out_case(torn, sealed ? uncommitted_ : old_);
  std::string name;
  EXPECT_EQ(read(&name), 0);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(get("recs/a"), old_);
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
  EXPECT_EQ(traced().find("damaged"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TornRecordTest,
    ::testing::Values(
        DamageCase{"first_sector_lost", Part::Record, [](std::string& r) { r.replace(0, 512, 512, '\0'); }},
        DamageCase{"header_cut_off", Part::Record, [](std::string& r) { r.resize(first_line_end(r) + 3); }},
        // The seal is written as zeros with its group, and over them once
        // the group is on the disk.
        DamageCase{"seal_never_written", Part::Journal,
                   [](std::string& j) { j.replace(0, kGroupSeal, kGroupSeal, '\0'); }},
        DamageCase{"seal_cut_in_its_write", Part::Journal,
                   [](std::string& j) { j.replace(20, kGroupSeal - 20, kGroupSeal - 20, '\0'); }},
        DamageCase{"group_lost_to_zeros", Part::Journal, [](std::string& j) { j.assign(j.size(), '\0'); }},
        DamageCase{"journal_empty", Part::Journal, [](std::string& j) { j.clear(); }},
        DamageCase{"journal_missing", Part::Journal, nullptr},
        DamageCase{"mark_never_written", Part::FullCopy, [](std::string& r) { tear_mark(r, 0); }},
        DamageCase{"mark_cut_in_the_length", Part::FullCopy, [](std::string& r) { tear_mark(r, 11); }},
        DamageCase{"mark_cut_after_the_length", Part::FullCopy, [](std::string& r) { tear_mark(r, 20); }},
        DamageCase{"mark_cut_in_the_check", Part::FullCopy, [](std::string& r) { tear_mark(r, 25); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.what); });

// A store whose journal was damaged on the disk after its seal, and that
// must roll back (its journal's removal, the commit point, fails): the
// roll-back checks the journal first and writes none of it back; record and
// journal stay, and the next open refuses the file as damaged.
TEST_F(StoreTest, ALivingStoreWritesNoDamagedJournalBack) {
  const std::string old = old_content();
  put("recs/a", old);
  // A byte of the last record's name, saved at the journal's end.
  const std::size_t from_end = 9;
  std::string changed;
  {
    DataStore store;
    TestRecord a("recs/a");
    a.name.set("changed");
    ASSERT_EQ(store.update(a, 1), 0);
    bool flipped = false;
    platform::testing::set_call_hook([&](Op op) {
      if (op != Op::Remove || flipped) return;
      flipped = true;
      const std::string journal = journal_beside(backup_path_of("recs/a"));
      ASSERT_NE(journal, "");
      // The data file written, the journal sealed and still held.
      changed = get("recs/a");
      ASSERT_NE(changed.find("name=changed"), std::string::npos);
      // In place, through another descriptor: the store keeps holding it.
      std::fstream f(journal, std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(0, std::ios::end);
      const std::streamoff at = static_cast<std::streamoff>(f.tellg()) - static_cast<std::streamoff>(from_end);
      f.seekg(at);
      const char byte = static_cast<char>(f.get());
      f.seekp(at);
      f.put(static_cast<char>(byte ^ 0x20));
    });
    platform::testing::fail_nth(Op::Remove, 1);
    EXPECT_EQ(store.close_all_files(), kBackupDamaged);  // the roll-back's answer
    platform::testing::set_call_hook(nullptr);
    EXPECT_TRUE(flipped);
  }
  EXPECT_EQ(get("recs/a"), changed);
  EXPECT_EQ(backups_left().size(), 2u);
  DataStore next;
  TestRecord r("recs/a");
  EXPECT_EQ(next.load_by_id(r, 1), kBackupDamaged);
  EXPECT_EQ(get("recs/a"), changed);
  remove_backups();
}

// ---- Records this process may not look at -------------------------------------

// Each attempt of a read opens the file, then looks at its record (probe):
// the even opens are the looks.
void fail_looks(int first_attempt, int last_attempt) {
  for (int attempt = first_attempt; attempt <= last_attempt; ++attempt) {
    platform::testing::fail_nth(Op::Open, 2 * attempt, Err::Denied);
  }
}

TEST_F(DeadStoreTest, ARecordThatCannotBeLookedAtMakesTheFileBusyNeverReadable) {
  fail_looks(1, 3);
  EXPECT_EQ(read(nullptr, 3), kBusy);
  EXPECT_EQ(sleeps_.size(), 2u);
  platform::testing::reset_faults();
  EXPECT_EQ(get("recs/a"), uncommitted_);
  EXPECT_EQ(platform_test::file_bytes(record_path_), record_);
  EXPECT_EQ(platform_test::file_bytes(journal_path_), journal_);
  // Once it can be looked at, the dead store's change is undone.
  sleeps_.clear();
  fail_looks(1, 1);
  std::string name;
  EXPECT_EQ(read(&name, 3), 0);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_EQ(get("recs/a"), old_);
}

// A file a store created and died before committing: marked, nobody holds it.
class DeadCreationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(base_ + "/data/recs");
    fs::create_directories(base_ + "/data/tmp");
    platform::File created;
    ASSERT_EQ(platform::open_file(data("recs/new"), platform::Share::U, platform::Disposition::CreatePending, created),
              Err::None);
    ASSERT_TRUE(created.pending());
    const std::string bytes = rec("1", "uncommitted");
    ASSERT_EQ(created.write_all(bytes.data(), bytes.size()), Err::None);
  }
  // A later request's read of it, with three tries.
  int read_new() {
    DataStore store;
    store.set_tries(3);
    TestRecord r("recs/new");
    return store.load_by_id(r, 1);
  }
};

TEST_F(DeadCreationTest, AReaderThatMayNotTakeItUpWaitsAndNeverReadsIt) {
  // The read's open (1), the refused update hold (2), the probe that finds
  // nobody holding it (3); the next attempt settles it.
  platform::testing::fail_nth(Op::Open, 2, Err::Denied);
  EXPECT_EQ(read_new(), kMissing);
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_FALSE(there("recs/new"));
}

TEST_F(DeadCreationTest, AReaderThatNeverMayTakeItUpAnswersBusy) {
  for (int attempt = 0; attempt < 3; ++attempt) platform::testing::fail_nth(Op::Open, 2 + 3 * attempt, Err::Denied);
  EXPECT_EQ(read_new(), kBusy);
  EXPECT_EQ(sleeps_.size(), 2u);
  EXPECT_TRUE(there("recs/new"));
}

}  // namespace
}  // namespace tlv::store_test
