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

// recs/a as a store that died in the middle of an update left it: the new
// bytes in the file, its record of the old ones beside it, nobody holding
// either.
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
      record_ = platform_test::file_bytes(record_path_);
      uncommitted_ = get("recs/a");
      store.mark_failed();
    }
    ASSERT_EQ(get("recs/a"), old_);
    ASSERT_NE(uncommitted_.find("name=uncommitted"), std::string::npos);
    ASSERT_GT(record_.size(), 1024u);
    lay_out(record_);
    platform::testing::set_clock(1710460800);  // 2024-03-15
    trace_log_set_file(base_ + "/trace20240315.log");
  }
  void lay_out(const std::string& record) {
    overwrite(data("recs/a"), uncommitted_);
    overwrite(record_path_, record);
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
  std::string record_;  // one chunk: record 1 was rewritten, the whole file saved
  std::string uncommitted_;
  const std::string full_copy_ = full_copy_record("recs/a", old_, true);
};

TEST_F(DeadStoreTest, AnUndamagedBackupRestoresTheFile) {
  std::string name;
  EXPECT_EQ(read(&name), 0);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(get("recs/a"), old_);
  EXPECT_EQ(traced(), "");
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

struct DamageCase {
  const char* what;
  std::function<void(std::string& record)> damage;
  bool full_copy = false;  // of the record an earlier build left
};

void flip(std::string& bytes, std::size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x01); }
std::size_t header_end(const std::string& record) { return record.find("\n\n") + 2; }
std::size_t first_line_end(const std::string& record) { return record.find('\n'); }

class DamagedBackupTest : public DeadStoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedBackupTest, IsNeverRestoredAndStaysForTheAdministrator) {
  std::string damaged = GetParam().full_copy ? full_copy_ : record_;
  GetParam().damage(damaged);
  ASSERT_NE(damaged, record_);
  lay_out(damaged);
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
  EXPECT_EQ(platform_test::file_bytes(record_path_), damaged);
  EXPECT_NE(traced().find("damaged"), std::string::npos);
  EXPECT_NE(traced().find(record_path_), std::string::npos);
  remove_backups();
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, DamagedBackupTest,
    ::testing::Values(
        DamageCase{"magic", [](std::string& r) { flip(r, 0); }},
        // Taken for a record of a created file, it would remove the file.
        DamageCase{"kind", [](std::string& r) { r[10] = 'C'; }},
        DamageCase{"length_first", [](std::string& r) { flip(r, 12); }},
        DamageCase{"length_last", [](std::string& r) { flip(r, 31); }},
        // Never taken for a copy that did not complete, which is removed.
        DamageCase{"length_as_incomplete", [](std::string& r) { r[20] = '-'; }},
        DamageCase{"check_separator", [](std::string& r) { r[32] = ' '; }},
        DamageCase{"check_first", [](std::string& r) { flip(r, 33); }},
        DamageCase{"check_last", [](std::string& r) { flip(r, 40); }},
        DamageCase{"transaction", [](std::string& r) { flip(r, 43); }},
        DamageCase{"anchor", [](std::string& r) { flip(r, first_line_end(r) - 1); }},
        DamageCase{"relative_path", [](std::string& r) { flip(r, first_line_end(r) + 1); }},
        DamageCase{"saved_first", [](std::string& r) { flip(r, header_end(r)); }},
        DamageCase{"saved_middle",
                   [](std::string& r) { flip(r, (header_end(r) + r.size()) / 2); }},
        DamageCase{"saved_last", [](std::string& r) { flip(r, r.size() - 1); }},
        DamageCase{"sector_of_zeros", [](std::string& r) { r.replace(512, 512, 512, '\0'); }},
        // Of a full copy: a chunk cut off before the end of its seal is torn.
        DamageCase{"saved_bytes_cut", [](std::string& r) { r.pop_back(); }, true},
        DamageCase{"saved_bytes_all_gone", [](std::string& r) { r.resize(header_end(r)); }, true},
        DamageCase{"full_copy_middle", [](std::string& r) { flip(r, (header_end(r) + r.size()) / 2); }, true},
        DamageCase{"full_copy_check", [](std::string& r) { flip(r, 34); }, true},
        // A chunk line or seal that reads neither whole nor torn.
        DamageCase{"chunk_offset", [](std::string& r) { flip(r, header_end(r) + 20); }},
        DamageCase{"chunk_line_check", [](std::string& r) { flip(r, header_end(r) + 55); }},
        DamageCase{"seal_crc", [](std::string& r) { flip(r, r.size() - 15); }},
        DamageCase{"seal_zeros_then_bytes", [](std::string& r) { r.replace(r.size() - 20, 10, 10, '\0'); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.what); });

// What a power cut leaves of a record before its store wrote the data file
// in place: a mark cut off within its write, a first sector lost, a header
// cut off. The record saved nothing the file lost: it goes, the file stands
// as it is, and nobody is told of damage.
class TornRecordTest : public DeadStoreTest, public ::testing::WithParamInterface<DamageCase> {};

// The size of a seal.
constexpr std::size_t kSeal = 26;

// The record as it was before its mark was written, with the first `kept`
// bytes of the mark's write on the disk.
void tear_mark(std::string& r, std::size_t kept) {
  const std::string before = std::string(20, '-') + ":" + std::string(8, '-');
  r.replace(12 + kept, before.size() - kept, before.substr(kept));
}

TEST_P(TornRecordTest, IsDiscardedAndTheFileStandsAsItIs) {
  std::string torn = GetParam().full_copy ? full_copy_ : record_;
  GetParam().damage(torn);
  ASSERT_NE(torn, record_);
  lay_out(torn);
  overwrite(data("recs/a"), old_);  // never written: the record was not durable
  std::string name;
  EXPECT_EQ(read(&name), 0);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(get("recs/a"), old_);
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
  EXPECT_EQ(traced().find("damaged"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TornRecordTest,
    ::testing::Values(DamageCase{"mark_never_written", [](std::string& r) { tear_mark(r, 0); }, true},
                      DamageCase{"mark_cut_in_the_length", [](std::string& r) { tear_mark(r, 11); }, true},
                      DamageCase{"mark_cut_after_the_length", [](std::string& r) { tear_mark(r, 20); }, true},
                      DamageCase{"mark_cut_in_the_check", [](std::string& r) { tear_mark(r, 25); }, true},
                      DamageCase{"first_sector_lost", [](std::string& r) { r.replace(0, 512, 512, '\0'); }},
                      DamageCase{"header_cut_off", [](std::string& r) { r.resize(first_line_end(r) + 3); }},
                      // The chunk's seal never reached the disk whole: the
                      // file was never written after it.
                      DamageCase{"seal_never_written", [](std::string& r) { r.resize(r.size() - kSeal); }},
                      DamageCase{"seal_cut_off", [](std::string& r) { r.pop_back(); }},
                      DamageCase{"seal_torn_to_zeros", [](std::string& r) { r.replace(r.size() - 12, 12, 12, '\0'); }},
                      DamageCase{"seal_lost_to_zeros", [](std::string& r) { r.replace(r.size() - kSeal, kSeal, kSeal, '\0'); }},
                      DamageCase{"chunk_bytes_cut_off", [](std::string& r) { r.resize(r.size() - 600); }},
                      DamageCase{"chunk_lost_to_zeros",
                                 [](std::string& r) { r.replace(header_end(r), r.size() - header_end(r), r.size() - header_end(r), '\0'); }},
                      DamageCase{"chunk_line_cut_off", [](std::string& r) { r.resize(header_end(r) + 30); }},
                      DamageCase{"no_chunk_yet", [](std::string& r) { r.resize(header_end(r)); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.what); });

TEST_F(StoreTest, ALivingStoreDoesNotRollBackFromItsDamagedBackup) {
  const std::string old = old_content();
  put("recs/a", old);
  std::string changed;
  {
    DataStore store;
    TestRecord a("recs/a");
    a.name.set("changed");
    ASSERT_EQ(store.update(a, 1), 0);
    changed = get("recs/a");
    std::string record = platform_test::file_bytes(backup_path_of("recs/a"));
    flip(record, record.size() - 5);
    // In place, through another descriptor: the store keeps holding its record.
    std::fstream(backup_path_of("recs/a"), std::ios::binary | std::ios::in | std::ios::out) << record;
    store.mark_failed();
    EXPECT_EQ(store.close_all_files(), kBackupDamaged);
  }
  EXPECT_EQ(get("recs/a"), changed);
  // The record stays: no later open takes the changed file for committed.
  DataStore next;
  next.set_tries(1);
  TestRecord r("recs/a");
  EXPECT_EQ(next.load_by_id(r, 1), kBackupDamaged);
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
