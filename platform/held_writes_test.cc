// File's held writes against a plain string that takes the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_test_util.h"

namespace {

using namespace platform_test;  // NOLINT: the tests' shared names
namespace pt = platform::testing;

// The file as the held steps leave it, and what they change of it.
struct Model {
  // Members are set in the order they are declared, so bytes takes the string first and old_size
  // is then read from bytes, not from the moved argument. from starts at old_size, which means
  // nothing of the old file has changed yet.
  explicit Model(std::string initial) : bytes(std::move(initial)), old_size(static_cast<std::int64_t>(bytes.size())), from(old_size) {}

  // An empty write returns before it touches anything, as Held::write does: neither the position
  // nor the changed flag moves.
  void write(std::int64_t at, const std::string& data) {
    if (data.empty()) return;
    const auto offset = static_cast<std::size_t>(at);
    // A write past the end fills the gap with zeros. With ten digits, "ab" at 13 gives 15 bytes,
    // of which 10 to 12 are zero.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
    bytes.replace(offset, data.size(), data);
    // Capped at old_size because the hole before a write past the end is a change too: for "ab" at
    // 13 on ten bytes, from is 10 and not 13.
    from = std::min(from, std::min(at, old_size));
    pos = at + static_cast<std::int64_t>(data.size());
    changed = true;
  }
  void truncate(std::int64_t length) {
    // Compared with the size before the resize, since growing the file changes nothing below its
    // old end. After growing 10 bytes to 16, a cut to 12 still leaves from at 10, because the cut
    // is capped at old_size as well.
    if (length < size()) from = std::min(from, std::min(length, old_size));
    bytes.resize(static_cast<std::size_t>(length), '\0');
    // Set even when the length equals the current size: the flag records that a step was taken,
    // not that the bytes differ.
    changed = true;
  }
  std::string read(std::int64_t at, std::size_t len) const {
    // substr throws for a start beyond the string, while a read past the end of a file must answer
    // nothing.
    if (at >= size()) return "";
    return bytes.substr(static_cast<std::size_t>(at), len);
  }
  std::int64_t size() const { return static_cast<std::int64_t>(bytes.size()); }

  std::string bytes;
  // The size when the hold began. No step changes it, so from can be capped by it throughout.
  std::int64_t old_size;
  // The lowest offset at which the file may differ from the disk. It only goes down, and stays at
  // old_size while nothing below the old end is touched.
  std::int64_t from;
  // The position the file should report. write moves it itself; read is const and cannot, so
  // whoever reads through the model must advance it.
  std::int64_t pos = 0;
  bool changed = false;
};

class HeldWritesTest : public TempDirTest {
 protected:
  // The file "f" with `initial`, open for update and holding its writes.
  void hold(const std::string& initial, File& f) {
    put("f", initial);
    ASSERT_EQ(platform::open_file(path("f"), Share::U, Disposition::OpenExisting, f), Err::None);
    ASSERT_EQ(f.hold_writes(), Err::None);
    ASSERT_TRUE(f.holding_writes());
  }
  // Seeks first, so the file's position ends up after the bytes read. A failure comes back as a
  // marker text, which then shows in the failed comparison.
  static std::string read_at(File& f, std::int64_t at, std::size_t len) {
    if (f.seek(at) != Err::None) return "<seek failed>";
    // Filled with '?' rather than zeros: holes must read as zeros, and a hole that the read
    // counted but did not fill would otherwise pass unnoticed.
    std::string out(len, '?');
    const long n = f.read(out.data(), len);
    if (n < 0) return "<read failed>";
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Asks for 16 bytes more than the reported size, so a read that runs past the end shows up as
  // extra bytes.
  static std::string read_all(File& f) { return read_at(f, 0, static_cast<std::size_t>(f.size()) + 16); }
  // Goes round the hold to the bytes on disk. read_unheld takes its own offset, so the position
  // stays where it was.
  static std::string unheld(File& f, std::int64_t at, std::size_t len) {
    std::string out(len, '?');
    const long n = f.read_unheld(at, out.data(), len);
    if (n < 0) return "<read failed>";
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // What the hold answers, checked against the model.
  static void expect_as_model(File& f, const Model& m) {
    EXPECT_EQ(f.size(), m.size());
    // This read leaves the held position at the end of the file, so a caller that cares about the
    // position must check it before or set it again after.
    EXPECT_EQ(read_all(f), m.bytes);
    const File::HeldChange c = f.held_change();
    EXPECT_EQ(c.old_size, m.old_size);
    EXPECT_EQ(c.from, m.from);
    EXPECT_EQ(c.new_size, m.size());
    EXPECT_EQ(c.changed, m.changed);
  }
};

// One step as plain data, so that a table can list sequences and run_steps can apply them to both
// sides. Fields that a kind does not use stay empty or zero.
struct Step {
  enum class Kind { Write, Truncate, Read } kind;
  std::int64_t at;       // offset; the length for Truncate
  std::string data;      // Write
  std::size_t len = 0;   // Read
};
Step write_step(std::int64_t at, std::string data) { return {Step::Kind::Write, at, std::move(data)}; }
Step cut_step(std::int64_t length) { return {Step::Kind::Truncate, length, ""}; }
Step read_step(std::int64_t at, std::size_t len) { return {Step::Kind::Read, at, "", len}; }

struct Case {
  // Also becomes part of the gtest test name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string initial;
  std::vector<Step> steps;
  // A second opinion beside Model::from: a mistake made alike in the model and in the hold would
  // still disagree with this number.
  std::int64_t from;  // held_change().from, worked out by hand
};

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each byte is the digit of its own offset, so a wrong or stale byte tells where it came from.
// Defined before kCases, whose initialisation copies it.
const std::string kDigits = "0123456789";

// The cases with a cut differ in whether old bytes could show again. Cut to 3, then "ab" at 5:
// nothing covers 3 and 4, so the flush must really truncate to 3 first, or the old "34" would
// stand there instead of zeros. Cut to 2, then eight bytes at 2: the extent covers 2 to 10 without
// a gap, and that first truncation can be left out.
const Case kCases[] = {
    {"nothing", kDigits, {}, 10},
    {"write_inside", kDigits, {write_step(3, "abc")}, 3},
    {"append", kDigits, {write_step(10, "xyz")}, 10},
    {"write_into_empty_file", "", {write_step(0, "hello"), write_step(8, "x")}, 0},
    {"truncate_shorter", kDigits, {cut_step(4)}, 4},
    {"truncate_longer", kDigits, {cut_step(14), read_step(8, 10)}, 10},
    {"truncate_to_the_same_size", kDigits, {cut_step(10)}, 10},
    {"write_past_the_end_leaves_a_hole", kDigits, {write_step(13, "ab"), read_step(9, 3), read_step(12, 1)}, 10},
    {"overwrite_inside_an_extent", kDigits, {write_step(2, "abcdef"), write_step(4, "XY")}, 2},
    {"overlap_the_end_of_an_extent", kDigits, {write_step(2, "abcd"), write_step(4, "WXYZ")}, 2},
    {"overlap_the_start_of_an_extent", kDigits, {write_step(4, "abcd"), write_step(2, "WXYZ")}, 2},
    {"cover_several_extents_and_gaps", kDigits, {write_step(1, "a"), write_step(3, "bb"), write_step(7, "c"), write_step(0, "LMNOPQRSTUVW")}, 0},
    {"backwards_adjacent_writes", kDigits, {write_step(6, "ghij"), write_step(2, "cdef"), write_step(0, "ab")}, 0},
    {"forwards_adjacent_writes", kDigits, {write_step(0, "ab"), write_step(2, "cdef"), write_step(6, "ghij"), write_step(10, "kl")}, 0},
    {"truncate_into_an_extent", kDigits, {write_step(6, "abcdef"), cut_step(8)}, 6},
    {"truncate_below_an_extent", kDigits, {write_step(6, "abcdef"), cut_step(4)}, 4},
    {"truncate_then_write_over_the_cut", kDigits, {cut_step(3), write_step(3, "abcdefgh")}, 3},
    {"truncate_then_write_past_the_cut", kDigits, {cut_step(3), write_step(5, "ab"), read_step(2, 4)}, 3},
    {"truncate_then_write_beyond_the_old_size", kDigits, {cut_step(3), write_step(12, "ab")}, 3},
    {"truncate_shorter_then_longer", kDigits, {cut_step(2), cut_step(8)}, 2},
    {"truncate_after_growing", kDigits, {write_step(10, "abcdef"), cut_step(12), cut_step(20)}, 10},
    {"read_spanning_disk_extents_and_holes",
     kDigits,
     {write_step(4, "ab"), cut_step(8), write_step(12, "zz"), read_step(0, 20), read_step(5, 9), read_step(13, 5), read_step(14, 3), read_step(40, 3)},
     4},
    {"refilled_cut_needs_no_zeros", kDigits, {cut_step(2), write_step(2, "abcdefgh"), cut_step(10)}, 2},
};

// Runs the steps on the held file and the model, checking each read and
// the size and position after every step.
void run_steps(File& f, Model& m, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Kind::Write:
        ASSERT_EQ(f.seek(s.at), Err::None);
        ASSERT_EQ(f.write_all(s.data.data(), s.data.size()), Err::None);
        m.write(s.at, s.data);
        break;
      case Step::Kind::Truncate:
        ASSERT_EQ(f.truncate(s.at), Err::None);
        // A truncation moves the position on neither side, so afterwards it may lie beyond the end
        // of the file.
        m.truncate(s.at);
        break;
      case Step::Kind::Read: {
        ASSERT_EQ(f.seek(s.at), Err::None);
        std::string got(s.len, '?');
        const long n = f.read(got.data(), s.len);
        ASSERT_GE(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, m.read(s.at, s.len)) << "read at " << s.at;
        // Advanced by what was really read: a read at 40 in a 14-byte file gets nothing and leaves
        // the position at 40.
        m.pos = s.at + n;
        break;
      }
    }
    // Checked after each step and not just at the end, so a failure points near the step that
    // caused it.
    EXPECT_EQ(f.size(), m.size());
    EXPECT_EQ(f.tell(), m.pos);
  }
}

class HeldWritesTableTest : public HeldWritesTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Holds the file with the case's first bytes and takes its steps on it
  // and on the model.
  void take_steps() {
    hold(GetParam().initial, f);
    m = Model(GetParam().initial);
    run_steps(f, m, GetParam().steps);
  }
  File f;
  // A placeholder, since Model has no default constructor; take_steps replaces it with one built
  // from the case's bytes.
  Model m{""};
};

TEST_P(HeldWritesTableTest, ReadsAsTheModelAndFlushesToIt) {
  const Case& c = GetParam();
  // An ASSERT inside a helper returns from that helper alone. This wrapper ends the test too, so
  // the checks below do not run on a half-prepared file.
  ASSERT_NO_FATAL_FAILURE(take_steps());
  expect_as_model(f, m);
  EXPECT_EQ(f.held_change().from, c.from);
  // The disk still holds the old bytes.
  EXPECT_EQ(unheld(f, 0, c.initial.size() + 8), c.initial);
  EXPECT_EQ(raw_read(path("f")), c.initial);
  // A read at the held end answers 0.
  EXPECT_EQ(read_at(f, m.size(), 4), "");

  // The flush seeks to each extent and must come back to the held position at its end. Setting it
  // to 1 here makes the expected value independent of the steps and of the reads above.
  ASSERT_EQ(f.seek(1), Err::None);
  ASSERT_EQ(f.flush_held(), Err::None);
  EXPECT_FALSE(f.holding_writes());
  EXPECT_EQ(raw_read(path("f")), m.bytes);
  EXPECT_EQ(f.tell(), 1);
  EXPECT_EQ(f.size(), m.size());
  // sync refuses while a hold is on, so its success also shows that the hold is over.
  EXPECT_EQ(f.sync(), Err::None);
}

TEST_P(HeldWritesTableTest, DropLeavesTheFileAsItWas) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(take_steps());
  // Nothing has to be undone: held steps change memory alone, and held seeks leave the
  // descriptor's own position where it was.
  f.drop_held();
  EXPECT_FALSE(f.holding_writes());
  EXPECT_EQ(raw_read(path("f")), c.initial);
  EXPECT_EQ(f.size(), static_cast<std::int64_t>(c.initial.size()));
  EXPECT_EQ(f.tell(), 0);  // where the hold began
  EXPECT_EQ(read_all(f), c.initial);
}

// Runs both TEST_P bodies for each case. The last argument names them by the case's name, where
// gtest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Sequences, HeldWritesTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A fixed-seed run of random writes, truncations and reads over several
// holds, each flushed or dropped.
TEST_F(HeldWritesTest, LongRandomSequenceMatchesTheModel) {
  std::mt19937 gen(20261218);
  // Gives 0 to n - 1, or 0 when n is not positive. The modulo is used instead of a standard
  // distribution, whose results may differ between libraries, while mt19937's numbers are fixed; a
  // failing step can thus be repeated.
  const auto below = [&gen](std::int64_t n) { return n <= 0 ? 0 : static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(n)); };
  std::string initial(4000, '\0');
  for (char& ch : initial) ch = static_cast<char>('a' + below(26));
  put("f", initial);
  File f;
  // Us, where hold() uses U: both update modes can hold writes.
  ASSERT_EQ(platform::open_file(path("f"), Share::Us, Disposition::OpenExisting, f), Err::None);
  // What the disk must contain. It changes when a round is flushed and stays the same through a
  // dropped one.
  std::string on_disk = initial;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(f.hold_writes(), Err::None);
    Model m(on_disk);
    // The hold starts at the position the last round left, so the model must take it over instead
    // of starting at 0.
    m.pos = f.tell();
    for (int i = 0; i < 500; ++i) {
      // Of ten values, 0 to 5 write, 6 and 7 truncate, and 8 and 9 read.
      const std::int64_t kind = below(10);
      if (kind < 6) {
        std::string data(static_cast<std::size_t>(1 + below(300)), '\0');
        for (char& ch : data) ch = static_cast<char>('A' + below(26));
        // Up to 199 bytes past the end, so some writes leave holes.
        const std::int64_t at = below(m.size() + 200);
        ASSERT_EQ(f.seek(at), Err::None);
        ASSERT_EQ(f.write_all(data.data(), data.size()), Err::None);
        m.write(at, data);
      } else if (kind < 8) {
        const std::int64_t length = below(m.size() + 300);
        ASSERT_EQ(f.truncate(length), Err::None);
        m.truncate(length);
      } else {
        const std::int64_t at = below(m.size() + 50);
        const auto len = static_cast<std::size_t>(below(700));
        ASSERT_EQ(read_at(f, at, len), m.read(at, len)) << "step " << i;
        // read_at moved the file's position but does not return the count, so the model's own
        // answer gives the distance.
        m.pos = at + static_cast<std::int64_t>(m.read(at, len).size());
      }
      // ASSERT, so the run stops at the first step that diverges and later steps do not bury it.
      ASSERT_EQ(f.size(), m.size());
      ASSERT_EQ(f.tell(), m.pos);
    }
    expect_as_model(f, m);
    EXPECT_EQ(unheld(f, 0, on_disk.size() + 1), on_disk);
    // Rounds 2 and 5 are dropped, the other four flushed, so holds begin both on a freshly flushed
    // file and after a drop.
    if (round % 3 == 2) {
      f.drop_held();
    } else {
      ASSERT_EQ(f.flush_held(), Err::None);
      on_disk = m.bytes;
    }
    ASSERT_EQ(raw_read(path("f")), on_disk);
  }
}

// A write on the held file and the model, its bytes added to `written`.
void write_counted(File& f, Model& m, std::int64_t at, const std::string& data, std::int64_t& written) {
  ASSERT_EQ(f.seek(at), Err::None);
  ASSERT_EQ(f.write_all(data.data(), data.size()), Err::None);
  m.write(at, data);
  written += static_cast<std::int64_t>(data.size());
}

// A record that grows moves the file's tail up, backwards in 64 KiB blocks,
// then writes itself in front of it; and a file may grow by many appends or
// take many small writes into one long extent. The bytes a hold copies stay
// a small multiple of the bytes written in each.
TEST_F(HeldWritesTest, WorkIsLinearInTheBytesWritten) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  constexpr std::size_t kBlock = 64 * 1024;
  struct Pattern {
    const char* name;
    std::int64_t initial_size;
    // A plain function pointer is enough because the lambdas capture nothing; kMiB and kBlock are
    // constants and can be used without a capture.
    void (*run)(File& f, Model& m, std::int64_t& written);
  };
  const Pattern patterns[] = {
      {"tail_moved_backwards", 10 * kMiB,
       [](File& f, Model& m, std::int64_t& written) {
         constexpr std::int64_t kRecord = 1000, kGrowth = 300;
         std::string block;
         // From the end down, because each block lands 300 bytes higher: going up, it would
         // overwrite bytes not yet read. The first block is 10420224 to 10485760, and the last is
         // shorter, from 1000 to 65536.
         for (std::int64_t end = m.size(); end > kRecord;) {
           const std::int64_t start = std::max(kRecord, end - static_cast<std::int64_t>(kBlock));
           block.resize(static_cast<std::size_t>(end - start));
           ASSERT_EQ(f.seek(start), Err::None);
           ASSERT_EQ(f.read(block.data(), block.size()), static_cast<long>(block.size()));
           write_counted(f, m, start + kGrowth, block, written);
           end = start;
         }
         // 350 bytes at 1000, while the moved tail begins at 1300. The first 300 become an extent
         // of their own and the last 50 are copied into the tail's lowest extent.
         write_counted(f, m, kRecord, std::string(kGrowth + 50, 'R'), written);
       }},
      {"many_appends", 0,
       [](File& f, Model& m, std::int64_t& written) {
         // Each append starts where the single extent ends, so it grows that extent. Its capacity
         // at least doubles when it runs out, which keeps the copies made by regrowing in
         // proportion to the total.
         for (int i = 0; i < 40000; ++i) write_counted(f, m, m.size(), std::string(100, static_cast<char>('a' + i % 26)), written);
       }},
      {"small_writes_into_a_long_extent", kMiB,
       [](File& f, Model& m, std::int64_t& written) {
         write_counted(f, m, 0, std::string(static_cast<std::size_t>(4 * kMiB), 'L'), written);
         // The modulus keeps all ten bytes inside the 4 MiB extent, so each write should copy just
         // ten. Rebuilding the extent would copy 4 MiB each time.
         for (int i = 0; i < 5000; ++i) write_counted(f, m, (i * 7919) % (4 * kMiB - 10), "0123456789", written);
       }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    std::string initial(static_cast<std::size_t>(p.initial_size), '\0');
    // The letter moves on by 5 per byte and by one more each 977 bytes, so a tail that was not
    // shifted by its 300 bytes does not match.
    for (std::size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<char>('a' + (i * 31 + i / 977) % 26);
    File f;
    hold(initial, f);
    Model m(initial);
    pt::reset_faults();
    std::int64_t written = 0;
    p.run(f, m, written);
    // Copying each written byte once accounts for one part; for appends, regrowth by doubling adds
    // less than two more.
    EXPECT_LE(pt::held_bytes_copied(), 3 * written) << written << " bytes written";
    ASSERT_EQ(f.flush_held(), Err::None);
    // Compared with == so that a failure does not print megabytes of text.
    EXPECT_TRUE(raw_read(path("f")) == m.bytes);
    f.close();
  }
}

// Held writes and truncations make no call that a fault or the power-cut
// log stands for; the flush makes them all, each counted.
TEST_F(HeldWritesTest, OnlyTheFlushMakesCountedCalls) {
  File f;
  hold(kDigits, f);
  pt::reset_faults();
  pt::start_power_log();
  // Armed for the very next write and truncation: if a held step made a counted call, it would
  // fail here.
  pt::fail_nth(pt::Op::Write, 1, Err::Denied);
  pt::fail_nth(pt::Op::Truncate, 1, Err::Denied);
  ASSERT_EQ(f.seek(2), Err::None);
  ASSERT_EQ(f.write_all("ab", 2), Err::None);
  ASSERT_EQ(f.truncate(30), Err::None);
  ASSERT_EQ(f.seek(20), Err::None);
  ASSERT_EQ(f.write_all("cd", 2), Err::None);
  EXPECT_EQ(pt::calls(pt::Op::Write), 0);
  EXPECT_EQ(pt::calls(pt::Op::Truncate), 0);
  EXPECT_EQ(pt::unsynced_changes(), 0);
  // Removes the two faults that did not fire, which would otherwise hit the flush, and sets the
  // counts back to zero.
  pt::reset_faults();
  ASSERT_EQ(f.flush_held(), Err::None);
  EXPECT_EQ(pt::calls(pt::Op::Write), 2);
  // The extents end at 22 and the held size is 30, so one truncation makes up the rest. No cut
  // went below the old size, so none comes first.
  EXPECT_EQ(pt::calls(pt::Op::Truncate), 1);
  EXPECT_EQ(pt::calls(pt::Op::Seek), 3);  // each extent, then the held position
  EXPECT_EQ(pt::unsynced_changes(), 3);
  // Where the write of "cd" at 20 ended.
  EXPECT_EQ(f.tell(), 22);
  pt::stop_power_log();
  EXPECT_EQ(raw_read(path("f")), std::string("01ab456789") + std::string(10, '\0') + "cd" + std::string(8, '\0'));
}

TEST_F(HeldWritesTest, AFaultDuringTheFlushIsItsAnswer) {
  struct FaultCase {
    pt::Op op;
    int nth;
    std::string left;  // the file after the failed flush
  } cases[] = {
      {pt::Op::Seek, 1, kDigits},
      {pt::Op::Write, 1, kDigits},
      {pt::Op::Write, 2, "0ab3456789"},
      {pt::Op::Truncate, 1, "0ab3456789cd"},
      {pt::Op::Seek, 3, std::string("0ab3456789cd\0", 13)},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(c.nth));
    File f;
    hold(kDigits, f);
    ASSERT_EQ(f.seek(1), Err::None);
    ASSERT_EQ(f.write_all("ab", 2), Err::None);
    ASSERT_EQ(f.seek(10), Err::None);
    ASSERT_EQ(f.write_all("cdef", 4), Err::None);
    // Shortens the held "cdef" to "cd". The flush then runs seek 1, "ab", seek 10, "cd", truncate
    // to 13, seek 14, and each case stops it at one of these calls, leaving what was done before
    // it.
    ASSERT_EQ(f.truncate(12), Err::None);
    ASSERT_EQ(f.truncate(13), Err::None);  // past the last write: the flush truncates
    pt::reset_faults();
    pt::fail_nth(c.op, c.nth, Err::Denied);
    EXPECT_EQ(f.flush_held(), Err::Denied);
    // The hold ends before the first call is made, so a failed flush cannot be tried again: the
    // file keeps the part already written.
    EXPECT_FALSE(f.holding_writes());
    EXPECT_EQ(raw_read(path("f")), c.left);
    f.close();
    pt::reset_faults();
  }
}

TEST_F(HeldWritesTest, AHeldReadIsCountedAndCanFail) {
  File f;
  hold(kDigits, f);
  pt::reset_faults();
  pt::fail_nth(pt::Op::Read, 1);
  char buf[4];
  EXPECT_EQ(f.read(buf, sizeof buf), -1);
  // The failed read did not advance the position, so this one still gets the first four bytes.
  EXPECT_EQ(f.read(buf, sizeof buf), 4);
  // fail_nth counts from the calls made so far; with two reads behind it, this means the third.
  pt::fail_nth(pt::Op::Read, 1);
  EXPECT_EQ(f.read_unheld(0, buf, sizeof buf), -1);
  EXPECT_EQ(pt::calls(pt::Op::Read), 3);
}

TEST_F(HeldWritesTest, SyncWhileHoldingIsRefused) {
  File f;
  hold(kDigits, f);
  ASSERT_EQ(f.write_all("x", 1), Err::None);
  pt::reset_faults();
  // The refusal leaves the hold as it was: the flush below still writes the "x".
  EXPECT_EQ(f.sync(), Err::Other);
  EXPECT_EQ(raw_read(path("f")), kDigits);
  ASSERT_EQ(f.flush_held(), Err::None);
  EXPECT_EQ(f.sync(), Err::None);
  EXPECT_EQ(raw_read(path("f")), "x123456789");
}

TEST_F(HeldWritesTest, OnlyAnOpenUpdateHandleHolds) {
  put("f", kDigits);
  for (Share s : {Share::R, Share::Rw}) {
    SCOPED_TRACE(share_name(s));
    File f;
    ASSERT_EQ(platform::open_file(path("f"), s, Disposition::OpenExisting, f), Err::None);
    EXPECT_EQ(f.hold_writes(), Err::Other);
    EXPECT_FALSE(f.holding_writes());
  }
  File closed;
  EXPECT_EQ(closed.hold_writes(), Err::Other);
  File f;
  ASSERT_EQ(platform::open_file(path("f"), Share::Us, Disposition::OpenExisting, f), Err::None);
  ASSERT_EQ(f.hold_writes(), Err::None);
  EXPECT_EQ(f.hold_writes(), Err::Other);  // already holding
  // The refused second call must not replace or end the hold already there.
  EXPECT_TRUE(f.holding_writes());
  EXPECT_EQ(f.flush_held(), Err::None);
  EXPECT_EQ(f.flush_held(), Err::None);  // nothing held
  // Without a hold, all three offsets are the file's current size, ten bytes here, and nothing
  // counts as changed.
  const File::HeldChange none = f.held_change();
  EXPECT_EQ(none.old_size, 10);
  EXPECT_EQ(none.from, 10);
  EXPECT_EQ(none.new_size, 10);
  EXPECT_FALSE(none.changed);
}

TEST_F(HeldWritesTest, CloseAndDestructionDropTheHold) {
  {
    File f;
    hold(kDigits, f);
    ASSERT_EQ(f.write_all("abc", 3), Err::None);
    // Closing discards the held bytes and does not flush them; whoever wants them on disk must
    // call flush_held first.
    f.close();
    EXPECT_FALSE(f.holding_writes());
  }
  EXPECT_EQ(raw_read(path("f")), kDigits);
  {
    File f;
    hold(kDigits, f);
    // No close here: the end of the scope destroys the File, which must drop the cut in the same
    // way.
    ASSERT_EQ(f.truncate(2), Err::None);
  }
  EXPECT_EQ(raw_read(path("f")), kDigits);
}

TEST_F(HeldWritesTest, AMoveTakesTheHoldAlong) {
  File f;
  hold(kDigits, f);
  ASSERT_EQ(f.seek(8), Err::None);
  ASSERT_EQ(f.write_all("xyz", 3), Err::None);
  // The descriptor and the held steps move together; held bytes are of no use without the file
  // they lie over.
  File g(std::move(f));
  EXPECT_FALSE(f.holding_writes());  // NOLINT(bugprone-use-after-move): what a move leaves
  EXPECT_TRUE(g.holding_writes());
  EXPECT_EQ(g.size(), 11);
  File h;
  h = std::move(g);
  EXPECT_TRUE(h.holding_writes());
  // Position 11 is 8 plus the three bytes written, carried through a move construction and a move
  // assignment.
  EXPECT_EQ(h.tell(), 11);
  ASSERT_EQ(h.flush_held(), Err::None);
  EXPECT_EQ(raw_read(path("f")), "01234567xyz");
}

}  // namespace
