#include "store/data_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/codes.h"
#include "store/field_value.h"
#include "store/file_util.h"
#include "store/io_failure.h"

namespace tlv {

namespace {

using platform::Err;

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEndLine = "end\r\n";
// A whole rewrite hands the file this much at a time.
constexpr std::size_t kWriteChunk = 8 * kDataBlockSize;

// --- Lines ---------------------------------------------------------------------------

// Bytes equal to `c` in an eight-byte word: the high bit of each such byte
// set, that of the lowest one exactly (higher ones may be false alarms).
constexpr std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHigh;
}

// Exact for every byte: the high bit of each byte equal to `c`.
constexpr std::uint64_t bytes_equal_all(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t load8(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint32_t load4(const char* p) {
  std::uint32_t word = 0;
  std::memcpy(&word, p, 4);
  return word;
}

// The first byte `c` in p[from, n), or n: eight bytes at a time, the last
// eight of the text read again for its tail.
std::size_t first_of(const char* p, std::size_t from, std::size_t n, char c) {
  if constexpr (kLittleEndian) {
    if (n >= 8) {
      std::size_t i = from;
      for (; i + 8 <= n; i += 8) {
        if (std::uint64_t found = bytes_equal_all(load8(p + i), c); found != 0) {
          return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
      }
      if (i == n) return n;
      const std::size_t base = n - 8;
      std::uint64_t found = bytes_equal_all(load8(p + base), c) & (~std::uint64_t{0} << (8 * (i - base)));
      return found != 0 ? base + static_cast<std::size_t>(std::countr_zero(found)) / 8 : n;
    }
  }
  while (from < n && p[from] != c) ++from;
  return from;
}

std::string_view first_word(std::string_view line) { return line.substr(0, line.find(' ')); }

// The second blank-separated word; has is false when there is none.
std::string_view second_word(std::string_view line, bool& has) {
  // "object <word>", as the writer gives it.
  if (line.size() > 7 && line[6] == ' ' && line[7] != ' ') {
    has = true;
    // Ids are a few bytes: read byte by byte.
    std::size_t end = 8;
    while (end < line.size() && line[end] != ' ') ++end;
    return std::string_view(line.data() + 7, end - 7);
  }
  std::size_t i = line.find(' ');
  if (i != std::string_view::npos) i = line.find_first_not_of(' ', i);
  has = i != std::string_view::npos;
  if (!has) return {};
  std::string_view rest = line.substr(i);
  return rest.substr(0, rest.find(' '));
}

// Byte by byte: many keys begin with "e" or "o" too, and most lines are keys.
inline bool is_end_line(std::string_view line) {
  return line.size() >= 3 && line[0] == 'e' && line[1] == 'n' && line[2] == 'd' &&
         (line.size() == 3 || line[3] == ' ');
}

inline bool begins_object(std::string_view line) {
  return line.size() >= 6 && std::memcmp(line.data(), "object", 6) == 0;
}

// An "object" line outside a record opens one.
inline bool opens_record(std::string_view line) { return begins_object(line) && (line.size() == 6 || line[6] == ' '); }

// int_reading of an id; most are a few digits, read here without a call.
int id_reading(std::string_view id) {
  if (id.empty() || id.size() > 9) return int_reading(id);
  int n = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return int_reading(id);
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string_view drop_blanks(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : line.substr(i);
}

// --- Reader --------------------------------------------------------------------------

void assign_name(std::string& to, std::string_view name) {
  if (name.size() <= kDataNameMax) {
    to.assign(name);
  } else {
    to = cut_data_name(name);
  }
}

}  // namespace

// The reader's own steps on a DataFile: records, fields, sub-objects and
// items appended as the lines come, without the checks and lookups of the
// public operations, and the record's bytes kept when they are clean.
struct DataFileReading {
  // Records held from an earlier input lose their bytes: a new input
  // replaces it.
  static void drop_source(DataFile& file) {
    if (!file.source_) return;
    for (DataRecord& r : file.records_) {
      r.settle();
      r.clean_ = {};
    }
    file.source_.reset();
  }
  static void set_source(DataFile& file, std::unique_ptr<char[]> bytes) {
    drop_source(file);
    file.source_ = std::move(bytes);
  }
  // After a complete whole read of the file: its bytes are those read.
  static void source_is_file(DataFile& file) { file.source_is_file_ = file.source_ != nullptr; }
  // The bytes of the last whole read when the file still holds them, else null.
  static const char* file_bytes(const DataFile& file) { return file.source_is_file_ ? file.source_.get() : nullptr; }

  // add_record's rule for a record read, after those held.
  static DataRecord& add_record(DataFile& file, std::string_view id, int reading) {
    const bool was_empty = file.records_.empty();
    DataFile::RecordIt where = file.at_end() ? file.records_.end() : std::next(file.cur_);
    // A record's block and anything parsed from it come from memory given
    // back all at once: a record the filters drop takes none of it.
    DataFile::RecordIt it = where;
    if (file.spare_.empty()) {
      it = file.records_.emplace(where, &file.read_memory_);
    } else {
      file.records_.splice(where, file.spare_, file.spare_.begin());
      it = std::prev(where);
    }
    DataRecord& r = *it;
    file.select(it);
    file.forget_sort();
    assign_name(r.id, id);
    const int n = r.id.size() == id.size() ? reading : int_reading(r.id);
    if (was_empty) {
      file.highest_id_ = n;
    } else {
      file.raise_highest_id(n);
    }
    return r;
  }

  // The record's fields and lists as collected, in a block of its own memory.
  static void pack(DataRecord& r, const PackedRecordBuilder& fields) {
    const std::size_t n = fields.block_size();
    void* to = r.fields_.get_allocator().resource()->allocate(n, alignof(PackedRecord));
    r.drop_packed();
    r.packed_ = r.block_ = fields.write(to);
    r.block_bytes_ = n;
  }
  // The same in `room`, which stays the reader's: for the filters to read
  // before the record is kept.
  static void pack_borrowed(DataRecord& r, const PackedRecordBuilder& fields, std::vector<std::max_align_t>& room) {
    const std::size_t n = fields.block_size();
    room.resize((n + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    r.drop_packed();
    r.packed_ = r.block_ = fields.write(room.data());
  }
  // A record kept after its filters: a borrowed block becomes its own.
  static void own_block(DataRecord& r) {
    if (r.block_ == nullptr || r.block_bytes_ != 0) return;
    if (r.packed_ == nullptr) {  // a filter took it for separate texts: they are the record now
      r.block_ = nullptr;
      return;
    }
    r.copy_packed(*r.packed_);
  }
  // The file's cursors where the reading of the record leaves them: at its
  // last field, its last list and that list's last item.
  static void follow(DataFile& file, const PackedRecordBuilder& fields) {
    constexpr std::size_t none = DataFile::kNone;
    file.field_ = fields.field_count() > 0 ? fields.field_count() - 1 : none;
    file.sub_ = fields.sub_count() > 0 ? fields.sub_count() - 1 : none;
    file.item_ = fields.last_sub_items() > 0 ? fields.last_sub_items() - 1 : none;
  }

  // add_record's rule for the highest id, for a record passed over unread.
  static void pass_record(DataFile& file, int reading) {
    if (file.records_.empty()) {
      file.highest_id_ = reading;
    } else {
      file.raise_highest_id(reading);
    }
  }

  static void set_clean(DataRecord& r, std::string_view bytes) { r.clean_ = bytes; }
  static void hold(DataRecord& r, std::string_view lines) { r.held_ = lines; }
};

namespace {

// The reading as a machine over lines. In scan mode it keeps nothing and
// only follows the structure, to learn what is open at the end of a file.
//
// Over a whole input held in memory (`source`) it also tells, line by line,
// whether each kept record's bytes are exactly what the writer gives for
// what was stored of it: CR LF line ends, no blanks before a line, the
// fields (each with "=", no CR in its value, continued only by TAB lines)
// before the lists, each list closed by "end" before the next, "_item="
// items, nothing cut, and no field filter. Such a record is marked clean.
//
// A deferring reading (of a whole held input, without filters) stores each
// record's id and offsets and holds its lines; they are parsed, by the same
// rules, when the record's fields are first used. The line finder tells it
// which lines hold a CR other than the one before their LF. A scanned
// reading takes its lines from the same finder and stores them at once.
//
// Each kept record's fields and lists are collected as its lines come and
// written as one block when it ends.
class LineParser {
 public:
  LineParser(DataFile& file, std::string_view want_id, bool scan, std::string_view source = {},
             FieldReading fields = FieldReading::AtOnce)
      : file_(&file),
        want_(want_id),
        scan_(scan),
        source_(source.data()),
        source_end_(source.data() + source.size()),
        builder_(&own_builder_) {
    keep_all_fields_ = file.filters().fields.empty();
    const bool whole = source_ != nullptr && want_id.empty() && !scan;
    defer_ = fields == FieldReading::OnUse && whole && keep_all_fields_ && file.filters().conditions.empty() &&
             !file.filters().skip;
    scanned_ = fields == FieldReading::Scanned && whole;
    filtered_ = !file.filters().conditions.empty() || file.filters().skip;
    if (whole && keep_all_fields_ && file.filters().peek.answer) {
      peeking_ = peek_.emplace().lines.set_keys(file.filters().peek.keys);
    }
  }
  // Parses the held lines of one record into it: the lines after its
  // "object" line, up to its "end" line.
  LineParser(DataRecord& record, std::string_view lines, PackedRecordBuilder& builder)
      : file_(nullptr), scan_(false), source_(nullptr), builder_(&builder) {
    depth_ = 1;
    keep_ = true;
    record_ = &record;
    builder.clear(lines.data(), lines.data() + lines.size());
  }

  // Whether the lines come from the 64-byte finder (scan_held).
  bool takes_found_lines() const { return defer_ || scanned_; }
  bool in_record() const { return depth_ > 0; }
  // A line with a CR inside it: the record it belongs to is not clean.
  void stray_cr() { clean_ = false; }
  // A line of a kept record, ended by CR LF and with nothing before it,
  // that the finder's reading takes in place as line() would: a field, an
  // item, a list's "object" line, its "end" or the record's (`next` is the
  // offset after its LF). eq: where the line's first "=" lies (at or past
  // its end when it has none). False for every other line, which goes to
  // line().
  bool quick_line(std::string_view line, std::size_t eq, std::int64_t next) {
    if (depth_ == 0 || !keep_ || line.empty() || !keep_all_fields_) return false;
    const bool key_ok = eq <= kDataNameMax && eq < line.size();
    switch (line[0]) {
      case ' ':
      case '\t':
      case '\0':
        return false;
      case 'e':
        if (is_end_line(line)) {
          if (line.size() != 3) return false;
          if (depth_ == 2) {
            depth_ = 1;
          } else {
            After after = After::ReadOn;  // a whole reading wants every record
            close_record(true, next, after);
          }
          return true;
        }
        break;
      case 'o':
        if (begins_object(line)) {
          if (!plain_sub_line(line)) open_sub(line, true);
          return true;
        }
        break;
      default:
        break;
    }
    if (depth_ == 2) {
      clean_ = clean_ && line.substr(0, 6) == "_item=";
      if (storing()) builder_->add_item(eq < line.size() ? line.substr(eq + 1) : std::string_view());
      return true;
    }
    if (storing() && !key_ok) return false;  // a key to cut, or none
    had_field_ = last_wanted_ = true;
    clean_ = clean_ && !subs_seen_ && key_ok;
    if (storing()) {
      if (source_ != nullptr) {
        builder_->add_input_field(line.data(), eq, line.size() - eq - 1);
      } else {
        builder_->add_field(line.substr(0, eq), line.substr(eq + 1));
      }
    }
    return true;
  }

  // A list's "object <name>" line, in a record, as the writer gives it:
  // open_sub would keep the record clean and store the name as it stands.
  bool plain_sub_line(std::string_view line) {
    if (depth_ != 1 || line.size() <= 7 || line.size() > 7 + kDataNameMax || line[6] != ' ' || line[7] == ' ' ||
        first_of(line.data(), 8, line.size(), ' ') != line.size()) {
      return false;
    }
    depth_ = 2;
    sub_wanted_ = subs_seen_ = true;
    if (storing()) builder_->add_sub(line.substr(7));
    return true;
  }

  // One line without its LF (and without the CR before it, crlf then set)
  // whose first byte lies at `at`; `next` is the offset after its LF.
  struct FoundLine {
    std::string_view raw;
    bool crlf;
    std::int64_t at;
    std::int64_t next;
  };
  // What the reading does after a line: a one-record read stops at its record.
  enum class After { ReadOn, Stop };
  int line(const FoundLine& found, After& after);
  // The end of the input: `length` bytes, the last of them `open_line` (no LF).
  int finish(std::int64_t length, std::string_view open_line, std::int64_t open_at);
  // A one-record read stopped at `next`.
  int stopped(std::int64_t next);
  // Records a one-record read passed over.
  int skipped() const { return skipped_; }
  // Where the reading goes on after a record the peek passed over (the
  // offset after its "end" line); 0 when it goes on with the next line.
  std::size_t take_jump() { return std::exchange(jump_, 0); }

 private:
  // The steps of line(): a line outside a record (an "object" line opens
  // one at `start`), an "end", a TAB line that continues the last field,
  // a field or item.
  int line_outside(std::string_view line, bool exact, std::int64_t start, std::int64_t next);
  int end_line(std::string_view line, bool exact, std::int64_t next, After& after);
  int continued_line(std::string_view line, bool exact);
  int content_line(std::string_view line, bool exact) {
    return depth_ == 2 ? item_line(line, exact) : field_line(line, exact);
  }
  int open_record(std::string_view line, bool exact, std::int64_t start, std::int64_t next);
  // The offset after the "end" line of the record whose lines begin at
  // `from`, with the first value of each peek key among its fields in
  // peek_->found; 0 when its lines are not plain.
  std::size_t peek_lines(std::size_t from) {
    return peek_->lines.peek_lines(source_, static_cast<std::size_t>(source_end_ - source_), from,
                                   peek_->found.data());
  }
  // The peek's answer for the record whose lines begin at `lines_at`, and
  // where the record ends (0 when its lines are not plain).
  struct PeekFound {
    std::size_t lines_at = 0;
    std::size_t end = 0;
    Peeked answer = Peeked::Ask;
  };
  PeekFound peek_record(std::size_t lines_at);
  // After a record passed over, the records that follow it on plain
  // "object" lines are peeked and passed over here, without the line
  // finder, while the peek says so: where the reading goes on, at the
  // first line that is not such or at a record that stays (whose answer is
  // kept for its own "object" line).
  std::size_t pass_plain_records(std::size_t at);
  // Whether an "object <id>" line, as the writer gives it, begins at `at`:
  // its id and where the lines after it begin.
  bool plain_object_line(std::size_t at, std::string_view& id, std::size_t& lines_at) const;
  // A deferring reading takes a record whose lines all keep it clean in
  // one step, without the line machine, and so the records that follow it
  // on plain "object" lines: where the reading goes on (0: at the next
  // line), the last record opened left open when its lines are not such.
  std::size_t pass_clean_records(std::size_t lines_at);
  // A record's id reading, met: the highest seen so far.
  void see_id(int n) {
    if (!any_seen_ || n > highest_seen_) highest_seen_ = n;
    any_seen_ = true;
  }
  // A record the peek passed over, unread: it still counts for the highest id.
  void pass_over(int n) {
    DataFileReading::pass_record(*file_, n);
    file_->raise_highest_id(highest_seen_);
  }
  int close_record(bool exact, std::int64_t next, After& after);
  // Gives the open record its block; with conditions (at a record's "end")
  // and the record skip, the record may be dropped instead.
  void keep_fields(bool conditions);
  int open_sub(std::string_view line, bool exact);
  int field_line(std::string_view line, bool exact);
  int item_line(std::string_view line, bool exact);
  int result() const { return kept_ > 0 ? 0 : kMissing; }
  // Stores what the line gives: not while deferring.
  bool storing() const { return !defer_; }

  DataFile* file_;  // null while parsing one record's held lines
  std::string_view want_;
  bool scan_;
  const char* source_;
  const char* source_end_ = nullptr;
  bool keep_all_fields_ = true;
  bool defer_ = false;
  bool scanned_ = false;
  bool filtered_ = false;     // records may be dropped at their end
  bool peeking_ = false;      // records may be passed over at their "object" line
  bool peek_kept_ = false;    // the open record stays without the record skip
  std::size_t jump_ = 0;
  PeekFound ahead_;  // the answer for a record met while passing over others
  int depth_ = 0;             // 0 outside, 1 in a record, 2 in its sub-object
  bool keep_ = false;         // the open record is stored
  bool sub_wanted_ = false;   // the open sub-object is stored
  bool had_field_ = false;    // the record has had a field line
  bool last_wanted_ = false;  // ... and the filter kept the last one
  bool clean_ = false;        // the open record's lines are the writer's so far
  bool subs_seen_ = false;    // the open record has had a list stored
  DataRecord* record_ = nullptr;  // the open record, when kept
  std::int64_t record_at_ = 0;
  std::int64_t lines_at_ = 0;  // where the lines after its "object" line begin
  int kept_ = 0;
  int skipped_ = 0;
  int highest_seen_ = 0;
  bool any_seen_ = false;
  PackedRecordBuilder own_builder_;
  PackedRecordBuilder* builder_;  // what the open record's lines gave so far
  std::vector<std::max_align_t> room_;  // a block the filters read
  // The peek's tables and, for each key, the value in the record peeked
  // last: made for a reading that peeks.
  struct Peeking {
    LinePeek lines;
    std::array<std::string_view, 32> found;
  };
  std::optional<Peeking> peek_;
};

constexpr bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool has_cr(std::string_view text) { return text.find('\r') != std::string_view::npos; }

int LineParser::line(const FoundLine& found, After& after) {
  const std::string_view raw = found.raw;
  std::string_view line = !raw.empty() && raw[0] == ' ' ? drop_blanks(raw) : raw;
  // The line as the writer would end it, with nothing before it.
  const bool exact = found.crlf && line.size() == raw.size();
  if (depth_ == 0) {
    return line_outside(line, exact, found.at + static_cast<std::int64_t>(raw.size() - line.size()), found.next);
  }
  // Most lines are fields or items: one byte tells them from the rest.
  const char first = line.empty() ? '\0' : line[0];
  if (first != 'e' && first != 'o' && first != '\t' && first != '\0') return content_line(line, exact);
  if (is_end_line(line)) return end_line(line, exact, found.next, after);
  if (begins_object(line)) return open_sub(line, exact);
  if (line.empty()) {
    clean_ = false;
    return 0;
  }
  if (line[0] == '\t' && had_field_) return continued_line(line, exact);
  return content_line(line, exact);
}

int LineParser::line_outside(std::string_view line, bool exact, std::int64_t start, std::int64_t next) {
  if (!opens_record(line)) return 0;
  const int rc = open_record(line, exact, start, next);
  // (A CR inside the "object" line makes the record unclean after it.)
  if (rc == 0 && defer_ && !peeking_ && keep_ && clean_ && line.find('\r') == std::string_view::npos) {
    jump_ = pass_clean_records(static_cast<std::size_t>(next));
  }
  return rc;
}

int LineParser::end_line(std::string_view line, bool exact, std::int64_t next, After& after) {
  if (depth_ == 2) {
    depth_ = 1;
    clean_ = clean_ && exact && line.size() == 3;
    return 0;
  }
  return close_record(exact && line.size() == 3, next, after);
}

int LineParser::continued_line(std::string_view line, bool exact) {
  if (!keep_ || !last_wanted_) return 0;
  clean_ = clean_ && exact && !subs_seen_ && !has_cr(line);
  if (storing() && !builder_->continue_field(line.substr(1))) return kNoCurrentRecord;
  return 0;
}

int LineParser::open_record(std::string_view line, bool exact, std::int64_t start, std::int64_t next) {
  bool has_id = false;
  std::string_view id = second_word(line, has_id);
  depth_ = 1;
  had_field_ = last_wanted_ = subs_seen_ = false;
  record_ = nullptr;
  if (scan_) {
    keep_ = false;
    return 0;
  }
  if (!has_id) id = "1";
  const int n = id_reading(id);
  see_id(n);
  keep_ = !file_->id_filtered_out(id, has_id);
  if (!keep_) {
    ++skipped_;
    file_->raise_highest_id(highest_seen_);
    return 0;
  }
  peek_kept_ = false;
  if (peeking_ && id.size() <= kDataNameMax) {
    const PeekFound found = peek_record(static_cast<std::size_t>(next));
    peek_kept_ = found.answer == Peeked::Keep;
    if (found.answer == Peeked::Skip) {
      pass_over(n);
      depth_ = 0;
      keep_ = false;
      jump_ = pass_plain_records(found.end);
      return 0;
    }
  }
  record_ = &DataFileReading::add_record(*file_, id, n);
  // The texts of a whole input held in memory are taken by their place.
  if (source_ != nullptr) {
    builder_->clear(source_ + next, source_end_);
  } else {
    builder_->clear();
  }
  // Adding into an empty file sets the highest id; a record read (or left
  // out) before it still counts.
  file_->raise_highest_id(highest_seen_);
  ++kept_;
  record_->start = start;
  record_at_ = start;
  lines_at_ = next;
  clean_ = source_ != nullptr && keep_all_fields_ && exact && has_id && id.size() <= kDataNameMax &&
           line.size() == 7 + id.size();
  return 0;
}

int LineParser::close_record(bool exact, std::int64_t next, After& after) {
  depth_ = 0;
  if (file_ == nullptr) {  // the held lines of one record are all parsed
    DataFileReading::pack(*record_, *builder_);
    after = After::Stop;
    return 0;
  }
  if (!keep_) return 0;
  keep_ = false;
  record_->end = next;
  if (defer_) {
    DataFileReading::hold(*record_, std::string_view(source_ + lines_at_, static_cast<std::size_t>(next - lines_at_)));
  }
  if (clean_ && exact) {
    DataFileReading::set_clean(*record_, std::string_view(source_ + record_at_, static_cast<std::size_t>(next - record_at_)));
  }
  if (!want_.empty()) {
    DataFileReading::pack(*record_, *builder_);
    DataFileReading::follow(*file_, *builder_);
    record_ = nullptr;
    after = After::Stop;
    return 0;
  }
  if (!defer_) keep_fields(true);
  record_ = nullptr;
  return 0;
}

void LineParser::keep_fields(bool conditions) {
  const bool skip_asked = !peek_kept_ && file_->filters().skip;
  if (!filtered_ || (!skip_asked && (!conditions || file_->filters().conditions.empty()))) {
    DataFileReading::pack(*record_, *builder_);
    DataFileReading::follow(*file_, *builder_);
    return;
  }
  DataFileReading::pack_borrowed(*record_, *builder_, room_);
  DataFileReading::follow(*file_, *builder_);
  if ((conditions && file_->apply_query_filter() == 1) || (skip_asked && file_->apply_record_skip() == 1)) {
    --kept_;
    return;
  }
  DataFileReading::own_block(*record_);
}

int LineParser::open_sub(std::string_view line, bool exact) {
  const bool nested = depth_ == 2;
  depth_ = 2;
  sub_wanted_ = false;
  if (!keep_) return 0;
  bool has = false;
  std::string_view name = second_word(line, has);
  if (!keep_all_fields_ && !file_->field_wanted(cut_data_name(name))) return 0;
  sub_wanted_ = subs_seen_ = true;
  clean_ = clean_ && exact && !nested && name.size() <= kDataNameMax && line.size() == 7 + name.size() &&
           line[6] == ' ';
  if (storing()) {
    if (name.size() <= kDataNameMax) {
      builder_->add_sub(name);
    } else {
      builder_->add_sub(cut_data_name(name));
    }
  }
  return 0;
}

int LineParser::item_line(std::string_view line, bool exact) {
  if (!keep_ || !sub_wanted_) return 0;
  clean_ = clean_ && exact && starts_with(line, "_item=");
  if (!storing()) return 0;
  std::size_t eq = line.find('=');
  std::string_view item = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
  return builder_->add_item(item) ? 0 : kNoCurrentRecord;
}

// The position of the first "=" of a line (npos when none), and whether a
// CR follows it.
std::size_t find_eq(std::string_view line, bool& cr_after) {
  const std::size_t n = line.size();
  const std::size_t eq = first_of(line.data(), 0, n, '=');
  if (eq == n) return std::string_view::npos;
  cr_after = first_of(line.data(), eq + 1, n, '\r') != n;
  return eq;
}

int LineParser::field_line(std::string_view line, bool exact) {
  had_field_ = true;
  if (!keep_) return 0;
  bool cr = false;
  std::size_t eq = find_eq(line, cr);
  std::string_view key = line.substr(0, eq);
  last_wanted_ = keep_all_fields_ || file_->field_wanted(cut_data_name(key));
  if (!last_wanted_) return 0;
  std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
  clean_ = clean_ && exact && eq != std::string_view::npos && key.size() <= kDataNameMax && !subs_seen_ && !cr;
  if (storing()) {
    if (key.size() <= kDataNameMax) {
      builder_->add_field(key, value);
    } else {
      builder_->add_field(cut_data_name(key), value);
    }
  }
  return 0;
}

int LineParser::finish(std::int64_t length, std::string_view open_line, std::int64_t open_at) {
  if (file_ == nullptr) {  // one record's lines: an unended last one is not read
    if (depth_ > 0) DataFileReading::pack(*record_, *builder_);
    return 0;
  }
  DataFileTail& tail = file_->tail();
  tail.known = true;
  tail.resume = 0;
  tail.length = length;
  tail.open_depth = depth_;
  tail.open_line.assign(open_line);
  tail.open_line_at = open_at;
  if (scan_) return 0;
  if (keep_) {
    record_->end = length;  // a record without "end" runs to the end
    // Its lines without the unended last one, which no reading takes.
    if (defer_) {
      DataFileReading::hold(*record_, std::string_view(source_ + lines_at_, static_cast<std::size_t>(open_at - lines_at_)));
    } else if (want_.empty()) {
      keep_fields(false);  // the conditions are asked at an "end" only
    } else {
      DataFileReading::pack(*record_, *builder_);
      DataFileReading::follow(*file_, *builder_);
    }
    record_ = nullptr;
  }
  if (want_.empty()) file_->rewind();
  return result();
}

int LineParser::stopped(std::int64_t next) {
  if (file_ == nullptr) return 0;
  DataFileTail& tail = file_->tail();
  tail = DataFileTail{};
  tail.resume = next;
  return result();
}

// The first LF in [p, end), or null: eight bytes at a time, since lines
// are mostly short.
const char* find_lf(const char* p, const char* end) {
  if constexpr (kLittleEndian) {
    for (; end - p >= 8; p += 8) {
      if (std::uint64_t found = bytes_equal(load8(p), '\n'); found != 0) return p + std::countr_zero(found) / 8;
    }
  }
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// Runs the parser over blocks from next_block (an empty block ends the
// input, a negative result is a read error), the first byte at `from`.
template <class NextBlock>
int run_lines(LineParser& parser, std::int64_t from, NextBlock next_block) {
  std::string carry;
  std::int64_t pos = from;  // offset of the block's first byte
  std::int64_t line_at = from;
  for (;;) {
    std::string_view block;
    int rc = next_block(block);
    if (rc != 0) return rc;
    if (block.empty()) break;
    const char* const base = block.data();
    const char* p = base;
    const char* const stop_at = base + block.size();
    while (p < stop_at) {
      const char* lf = find_lf(p, stop_at);
      if (lf == nullptr) {
        carry.append(p, static_cast<std::size_t>(stop_at - p));
        break;
      }
      std::string_view line(p, static_cast<std::size_t>(lf - p));
      if (!carry.empty()) {
        carry.append(line);
        line = carry;
      }
      const bool crlf = !line.empty() && line.back() == '\r';
      if (crlf) line.remove_suffix(1);
      std::int64_t next = pos + (lf - base) + 1;
      LineParser::After after = LineParser::After::ReadOn;
      rc = parser.line({.raw = line, .crlf = crlf, .at = line_at, .next = next}, after);
      carry.clear();
      if (rc != 0) return rc;
      if (after == LineParser::After::Stop) return parser.stopped(next);
      line_at = next;
      p = lf + 1;
      // A peek reads a whole input held in memory: one block, `pos` 0.
      if (const std::size_t to = parser.take_jump(); to != 0) {
        line_at = static_cast<std::int64_t>(to);
        p = base + (line_at - pos);
      }
    }
    pos += static_cast<std::int64_t>(block.size());
  }
  return parser.finish(pos, carry, line_at);
}

int parse_file_from(LineParser& parser, platform::File& handle, std::int64_t from) {
  if (handle.seek(from) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  // Not cleared: every byte is read before it is looked at.
  std::unique_ptr<char[]> buffer(new char[kDataBlockSize]);
  return run_lines(parser, from, [&](std::string_view& block) {
    long n = file_read(handle, buffer.get(), kDataBlockSize);
    if (n < 0) return io_failure(IoOp::Read, handle.path(), kReadFailed);
    block = std::string_view(buffer.get(), static_cast<std::size_t>(n));
    return 0;
  });
}

// Parses a whole input held in memory, as blocks of a file would be: `got`
// bytes, then `code` (0 for the end of the input, else a read error).
int parse_text(LineParser& parser, const char* bytes, std::size_t got, int code) {
  bool given = false;
  return run_lines(parser, 0, [&](std::string_view& block) {
    if (given) return code;
    given = true;
    block = std::string_view(bytes, got);
    return got == 0 ? code : 0;
  });
}

// Where the LFs, CRs and "="s lie among 64 bytes: bit i for byte i.
struct LineMarks {
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  std::uint64_t eq = 0;
};

[[gnu::always_inline]] inline LineMarks line_marks(const char* p) {
  LineMarks m;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i eq = _mm_set1_epi8('=');
  auto bits = [](__m128i v, __m128i c, int i) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))) << (16 * i);
  };
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    m.lf |= bits(v, lf, i);
    m.cr |= bits(v, cr, i);
    m.eq |= bits(v, eq, i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    m.lf |= static_cast<std::uint64_t>(p[i] == '\n') << i;
    m.cr |= static_cast<std::uint64_t>(p[i] == '\r') << i;
    m.eq |= static_cast<std::uint64_t>(p[i] == '=') << i;
  }
#endif
  return m;
}

// Where the LFs lie among 64 bytes: bit i for byte i.
[[gnu::always_inline]] inline std::uint64_t lf_bits(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const auto at = [&](int i) -> std::uint64_t {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), lf)));
  };
  return at(0) | at(1) << 16 | at(2) << 32 | at(3) << 48;
#else
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(p[i] == '\n') << i;
  return m;
#endif
}

// `marks` of the 64 bytes at `base` of `got`, those past the end read as NULs.
template <class Marks>
[[gnu::always_inline]] inline auto block_marks(const char* bytes, std::size_t got, std::size_t base, Marks marks) {
  if (got - base >= 64) return marks(bytes + base);
  char last[64] = {};
  std::memcpy(last, bytes + base, got - base);
  return marks(last);
}

}  // namespace

std::uint64_t data_block_lfs(const char* src, std::size_t got, std::size_t base) {
  return block_marks(src, got, base, [](const char* p) { return lf_bits(p); });
}

// --- LinePeek ---------------------------------------------------------------------------

bool LinePeek::set_keys(std::span<const std::string_view> keys) {
  *this = LinePeek();
  bool usable = keys.size() <= 32;
  for (std::size_t i = 0; i < keys.size() && usable; ++i) {
    const std::string_view key = keys[i];
    // A key never holds "=" or LF (an empty line is told by its LF).
    usable = !key.empty() && key.size() + 1 < kDataNameMax && key.find_first_of("=\n") == std::string_view::npos;
    if (!usable) break;
    first_[static_cast<unsigned char>(key[0])] |= std::uint32_t{1} << i;
    class_[static_cast<unsigned char>(key[0])] |= kKey;
    const std::size_t m = std::min<std::size_t>(key.size(), 8);
    std::uint64_t word = 0;
    std::uint64_t mask = 0;
    std::memcpy(&word, key.data(), m);
    std::memset(&mask, 0xff, m);
    words_[i] = {word, mask};
  }
  if (!usable) {
    *this = LinePeek();
    return false;
  }
  keys_ = keys;
  class_[static_cast<unsigned char>(' ')] |= kRefused;
  class_[static_cast<unsigned char>('\t')] |= kRefused;
  class_[static_cast<unsigned char>('e')] |= kEnd;
  class_[static_cast<unsigned char>('o')] |= kObject;
  build_prefixes();
  return true;
}

bool LinePeek::peek_waiting(const DataRecord& record, std::span<std::string_view> texts) const {
  const std::string_view lines = record.waiting_lines();
  if (keys_.empty() || lines.empty() || texts.size() < keys_.size()) return false;
  return peek_lines(lines.data(), lines.size(), 0, texts.data()) == lines.size();
}

// The lines found 64 bytes at a time. Only the lines that may change what
// the peek finds are read: a line begun by a blank or TAB (read as a field
// or as more of one) refuses the record, and an "end", an "object" and a
// key's line must end by CR LF; any other line, ended as it may be, leaves
// the depth and the keys' values as they are. A key is told by the line
// beginning with it and then "=" or the line's end (a key of the peek never
// holds "=", and is shorter than any name cut to the longest).
std::size_t LinePeek::peek_lines(const char* src, std::size_t got, std::size_t from, std::string_view* texts) const {
  if (keys_.empty()) return 0;
  std::fill_n(texts, keys_.size(), std::string_view());
  Scan scan{src, got, texts, keys_.size(), 1};
  return multiplier_ != 0 ? lines_by_prefix(scan, from) : lines_by_first_byte(scan, from);
}

namespace {

// What one line tells the peek: read on, refuse the record (its lines are
// not plain), or the record's "end".
enum class PeekStep { Next, Refused, RecordEnd };

// The lines from `from` among the `got` bytes at src, found 64 bytes at a
// time: step(p, size, room) for each (size without its LF; room, the bytes
// from p to the input's end). The offset after the record's "end" line, or
// 0 when a line refused it or the input ended first.
template <class Step>
[[gnu::always_inline]] inline std::size_t peek_each_line(const char* src, std::size_t got, std::size_t from,
                                                         Step&& step) {
  std::size_t line_at = from;
  for (std::size_t base = from / 64 * 64; base < got; base += 64) {
    std::uint64_t lfs = block_marks(src, got, base, [](const char* p) { return lf_bits(p); });
    if (line_at > base) lfs &= ~((std::uint64_t{1} << (line_at - base)) - 1);
    for (; lfs != 0; lfs &= lfs - 1) {
      const std::size_t lf = base + static_cast<std::size_t>(std::countr_zero(lfs));
      const std::size_t at = std::exchange(line_at, lf + 1);
      switch (step(src + at, lf - at, got - at)) {
        case PeekStep::Next:
          break;
        case PeekStep::Refused:
          return 0;
        case PeekStep::RecordEnd:
          return line_at;
      }
    }
  }
  return 0;
}

}  // namespace

// Told by the table of first four bytes: it runs for every line of every
// record a list passes over.
std::size_t LinePeek::lines_by_prefix(Scan& scan, std::size_t from) const {
  const std::uint32_t end_line = load4("end\r");
  const std::uint32_t object_line = load4("obje");
  return peek_each_line(scan.src, scan.got, from, [&](const char* p, std::size_t size, std::size_t room) {
    // A list's "end" and "object" lines as the writer gives them first, by
    // their four bytes alone: every record of a list has several, and the
    // steps below would tell the same of them.
    if (size >= 4) {
      const std::uint32_t head = load4(p);
      if (head == end_line && size == 4) return --scan.depth == 0 ? PeekStep::RecordEnd : PeekStep::Next;
      if (head == object_line && size >= 7 && p[4] == 'c' && p[5] == 't' && p[size - 1] == '\r') {
        scan.depth = 2;
        return PeekStep::Next;
      }
    }
    // An empty line's first byte is its LF, of no class.
    const unsigned kind = class_[static_cast<unsigned char>(p[0])];
    if (kind == 0) return PeekStep::Next;
    if ((kind & kRefused) != 0) return PeekStep::Refused;
    if (size < 4) {
      // None of the lines the peek reads, unless an "end" without its CR.
      return size == 3 && p[0] == 'e' && p[1] == 'n' && p[2] == 'd' ? PeekStep::Refused : PeekStep::Next;
    }
    const std::uint32_t prefix = load4(p);
    const PrefixSlot& slot = prefixes_[slot_of(prefix)];
    if (slot.prefix != prefix || (slot.kind == 0 && slot.keys == 0)) return PeekStep::Next;
    if (p[size - 1] != '\r') return PeekStep::Refused;
    const std::size_t n = size - 1;
    if ((slot.kind & kPrefixEnd) != 0 && (n == 3 || p[3] == ' ')) {
      return --scan.depth == 0 ? PeekStep::RecordEnd : PeekStep::Next;  // is_end_line
    }
    if ((slot.kind & kPrefixObject) != 0 && n >= 6 && p[4] == 'c' && p[5] == 't') {
      scan.depth = 2;  // begins_object
      return PeekStep::Next;
    }
    if (scan.depth == 1 && scan.missing != 0) take_prefixed_key(p, n, room, slot.keys, scan);
    return PeekStep::Next;
  });
}

// Told by the first byte's class, where no table of four bytes is.
std::size_t LinePeek::lines_by_first_byte(Scan& scan, std::size_t from) const {
  return peek_each_line(scan.src, scan.got, from, [&](const char* p, std::size_t size, std::size_t room) {
    const unsigned kind = size == 0 ? 0 : class_[static_cast<unsigned char>(p[0])];
    if (kind == 0) return PeekStep::Next;
    if ((kind & kRefused) != 0 || p[size - 1] != '\r') return PeekStep::Refused;
    const std::size_t n = size - 1;
    if ((kind & kEnd) != 0 && n >= 3 && p[1] == 'n' && p[2] == 'd' && (n == 3 || p[3] == ' ')) {
      return --scan.depth == 0 ? PeekStep::RecordEnd : PeekStep::Next;  // is_end_line
    }
    if ((kind & kObject) != 0 && n >= 6 && p[1] == 'b' && p[2] == 'j' && p[3] == 'e' && p[4] == 'c' &&
        p[5] == 't') {
      scan.depth = 2;  // begins_object
      return PeekStep::Next;
    }
    if ((kind & kKey) != 0 && scan.depth == 1 && scan.missing != 0) take_key_by_word(p, n, room, scan);
    return PeekStep::Next;
  });
}

[[gnu::always_inline]] inline void LinePeek::take_prefixed_key(const char* p, std::size_t n, std::size_t room,
                                                               std::uint32_t among, Scan& scan) const {
  for (; among != 0; among &= among - 1) {
    const std::size_t i = static_cast<std::size_t>(std::countr_zero(among));
    const std::string_view key = keys_[i];
    const std::size_t k = key.size();
    if (k > n || (k < n && p[k] != '=')) continue;
    // Bytes 4 to 7 in one step where eight lie in the input, the rest one by one.
    std::size_t same = 4;
    if (room >= 8) {
      const auto [second, mask] = seconds_[i];
      if (((load4(p + 4) ^ second) & mask) != 0) continue;
      same = std::min<std::size_t>(k, 8);
    }
    while (same < k && p[same] == key[same]) ++same;
    if (same < k) continue;
    take(i, p, k, n, scan);
    return;
  }
}

void LinePeek::take_key_by_word(const char* p, std::size_t n, std::size_t room, Scan& scan) const {
  const std::uint64_t head = room >= 8 ? load8(p) : 0;
  for (std::uint32_t among = first_[static_cast<unsigned char>(p[0])]; among != 0; among &= among - 1) {
    const std::size_t i = static_cast<std::size_t>(std::countr_zero(among));
    const std::size_t k = keys_[i].size();
    if (k > n || (k < n && p[k] != '=')) continue;
    const auto [word, mask] = words_[i];
    const std::size_t m = std::min<std::size_t>(k, 8);
    const bool same = room >= 8 ? (head & mask) == word : std::memcmp(p, keys_[i].data(), m) == 0;
    if (!same || (k > 8 && std::memcmp(p + 8, keys_[i].data() + 8, k - 8) != 0)) continue;
    take(i, p, k, n, scan);
    return;
  }
}

[[gnu::always_inline]] inline void LinePeek::take(std::size_t i, const char* p, std::size_t k, std::size_t n,
                                                  Scan& scan) {
  if (scan.texts[i].data() != nullptr) return;  // the first value counts
  // A line without "=" is a field with an empty value.
  scan.texts[i] = std::string_view(p + (k < n ? k + 1 : n), k < n ? n - k - 1 : 0);
  --scan.missing;
}

void LinePeek::build_prefixes() {
  struct Wanted {
    std::uint32_t prefix;
    std::uint8_t kind;
    std::uint32_t keys;
  };
  std::array<Wanted, 35> wanted{};
  std::size_t count = 0;
  const auto want = [&](std::uint32_t prefix, std::uint8_t kind, std::uint32_t key_bits) {
    for (std::size_t i = 0; i < count; ++i) {
      if (wanted[i].prefix == prefix) {
        wanted[i].kind |= kind;
        wanted[i].keys |= key_bits;
        return;
      }
    }
    wanted[count++] = {prefix, kind, key_bits};
  };
  want(load4("end\r"), kPrefixEnd, 0);
  want(load4("end "), kPrefixEnd, 0);
  want(load4("obje"), kPrefixObject, 0);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].size() < 4) return;
    want(load4(keys_[i].data()), 0, std::uint32_t{1} << i);
    const std::size_t m = std::min<std::size_t>(keys_[i].size() - 4, 4);
    auto& [second, mask] = seconds_[i];
    std::memcpy(&second, keys_[i].data() + 4, m);
    std::memset(&mask, 0xff, m);
  }
  // A multiplier under which no two of them share a slot.
  for (const std::uint32_t multiplier : {0x9E3779B1u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu, 0x165667B1u}) {
    multiplier_ = multiplier;
    std::uint64_t taken = 0;
    bool apart = true;
    for (std::size_t i = 0; i < count && apart; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << slot_of(wanted[i].prefix);
      apart = (taken & bit) == 0;
      taken |= bit;
    }
    if (!apart) continue;
    for (std::size_t i = 0; i < count; ++i) {
      prefixes_[slot_of(wanted[i].prefix)] = {wanted[i].prefix, wanted[i].kind, wanted[i].keys};
    }
    return;
  }
  multiplier_ = 0;
}

namespace {

LineParser::PeekFound LineParser::peek_record(std::size_t lines_at) {
  if (ahead_.lines_at == lines_at && lines_at != 0) return std::exchange(ahead_, PeekFound{});
  PeekFound found;
  found.lines_at = lines_at;
  found.end = peek_lines(lines_at);
  if (found.end != 0) {
    found.answer = file_->filters().peek.answer(std::span(peek_->found.data(), peek_->lines.key_count()));
  }
  return found;
}

bool LineParser::plain_object_line(std::size_t at, std::string_view& id, std::size_t& lines_at) const {
  const std::size_t got = static_cast<std::size_t>(source_end_ - source_);
  constexpr std::size_t kPrefix = 7;  // "object "
  if (got - at < kPrefix + 3 || std::memcmp(source_ + at, "object ", kPrefix) != 0) return false;
  const char* const from = source_ + at + kPrefix;
  const std::size_t room = std::min(got - at - kPrefix, kDataNameMax + 2);
  std::size_t n = 0;
  while (n < room && from[n] != '\r' && from[n] != ' ' && from[n] != '\n') ++n;
  if (n == 0 || n + 2 > room || from[n] != '\r' || from[n + 1] != '\n') return false;
  id = std::string_view(from, n);
  lines_at = at + kPrefix + n + 2;
  return true;
}

std::size_t LineParser::pass_plain_records(std::size_t at) {
  std::string_view id;
  std::size_t lines_at = 0;
  while (plain_object_line(at, id, lines_at)) {
    const PeekFound found = peek_record(lines_at);
    if (found.answer != Peeked::Skip) {
      ahead_ = found;
      break;
    }
    const int n = id_reading(id);
    see_id(n);
    pass_over(n);
    at = found.end;
  }
  return at;
}

// The marks of the block a run of clean records was looked at in last: the
// next record mostly begins in it.
struct MarkedBlock {
  std::size_t base = ~std::size_t{0};
  LineMarks marks;
};

// Bits [from, to) of a block's 64.
std::uint64_t bit_range(std::size_t from, std::size_t to) {
  const std::uint64_t below_to = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return below_to & ~((std::uint64_t{1} << from) - 1);
}

// A list's "object <name>" line of n bytes (without its CR) as
// plain_sub_line takes it: a name of 1 to kDataNameMax bytes, no blank.
bool plain_sub_name(const char* p, std::size_t n) {
  if (n <= 7 || n > 7 + kDataNameMax || p[6] != ' ') return false;
  std::size_t i = 7;
  for (; i + 8 <= n; i += 8) {
    if (bytes_equal(load8(p + i), ' ') != 0) return false;
  }
  // The rest in the word that ends with the name (n > 8 - 1 bytes lie before it).
  return i == n || (bytes_equal_all(load8(p + n - 8), ' ') >> (8 * (8 - (n - i)))) == 0;
}

// The offset after the "end" line of the record whose lines begin at
// `from` when every line keeps the record clean as quick_line reads it;
// 0 otherwise. Each line ends by CR LF, with no CR before (told for a
// block's lines at once), and is not begun by a blank, TAB or NUL: an
// "end" without more; a list's "object" line as plain_sub_line takes it,
// in the record; in a list, "_item=" lines; else a field line with a key
// of at most kDataNameMax bytes, before the lists.
std::size_t clean_record_end(const char* src, std::size_t got, std::size_t from, MarkedBlock& block) {
  constexpr std::size_t kNoEq = ~std::size_t{0};
  constexpr std::uint64_t kLastByte = std::uint64_t{1} << 63;
  int depth = 1;
  bool subs = false;
  std::size_t line_at = from;
  std::size_t carried_eq = kNoEq;  // the first "=" of the line begun in an earlier block
  for (std::size_t base = from / 64 * 64; base < got; base += 64) {
    if (block.base != base) {
      block.marks = block_marks(src, got, base, [](const char* p) { return line_marks(p); });
      block.base = base;
    }
    const LineMarks& m = block.marks;
    // CRs that no LF follows; the last byte's LF would be the next block's first.
    std::uint64_t strays = m.cr & ~(m.lf >> 1);
    if ((strays & kLastByte) != 0 && base + 64 < got && src[base + 64] == '\n') strays &= ~kLastByte;
    const std::size_t seen_from = std::max(line_at, base) - base;
    for (std::uint64_t lfs = m.lf & ~((std::uint64_t{1} << seen_from) - 1); lfs != 0; lfs &= lfs - 1) {
      const std::size_t lf = base + static_cast<std::size_t>(std::countr_zero(lfs));
      const char* const p = src + line_at;
      const std::size_t size = lf - line_at;
      if (size < 2 || p[size - 1] != '\r') return 0;
      const std::size_t n = size - 1;  // without the CR
      const std::size_t at = std::exchange(line_at, lf + 1);
      switch (p[0]) {
        case ' ':
        case '\t':
        case '\0':
          return 0;
        case 'e':
          if (n >= 3 && p[1] == 'n' && p[2] == 'd' && (n == 3 || p[3] == ' ')) {  // is_end_line
            if (n != 3) return 0;
            if (--depth > 0) continue;
            return (strays & bit_range(seen_from, lf + 1 - base)) == 0 ? line_at : 0;
          }
          break;
        case 'o':
          if (n >= 6 && std::memcmp(p, "object", 6) == 0) {  // begins_object
            if (depth != 1 || !plain_sub_name(p, n)) return 0;
            depth = 2;
            subs = true;
            continue;
          }
          break;
        default:
          break;
      }
      if (depth == 2) {
        if (n < 6 || std::memcmp(p, "_item=", 6) != 0) return 0;
        continue;
      }
      if (subs) return 0;
      std::size_t key = kNoEq;  // the key's size: where the first "=" lies
      if (at >= base) {
        if (const std::uint64_t eqs = m.eq >> (at - base); eqs != 0) key = static_cast<std::size_t>(std::countr_zero(eqs));
      } else if (carried_eq != kNoEq) {
        key = carried_eq - at;
      } else if (m.eq != 0) {
        key = base + static_cast<std::size_t>(std::countr_zero(m.eq)) - at;
      }
      if (key > kDataNameMax || key >= n) return 0;
    }
    if ((strays & bit_range(seen_from, 64)) != 0) return 0;
    // The line that goes on into the next block: its first "=" so far.
    if (line_at >= base) {
      const std::uint64_t eqs = line_at < base + 64 ? m.eq >> (line_at - base) : 0;
      carried_eq = eqs != 0 ? line_at + static_cast<std::size_t>(std::countr_zero(eqs)) : kNoEq;
    } else if (carried_eq == kNoEq && m.eq != 0) {
      carried_eq = base + static_cast<std::size_t>(std::countr_zero(m.eq));
    }
  }
  return 0;
}

std::size_t LineParser::pass_clean_records(std::size_t lines_at) {
  const std::size_t got = static_cast<std::size_t>(source_end_ - source_);
  MarkedBlock block;
  std::size_t resume = 0;
  for (;;) {
    const std::size_t end = clean_record_end(source_, got, lines_at, block);
    if (end == 0) return resume;
    After after = After::ReadOn;
    close_record(true, static_cast<std::int64_t>(end), after);
    std::string_view id;
    if (!plain_object_line(end, id, lines_at)) return end;
    open_record(std::string_view(source_ + end, lines_at - end - 2), true, static_cast<std::int64_t>(end),
                static_cast<std::int64_t>(lines_at));
    resume = lines_at;
    if (!keep_ || !clean_) return resume;
  }
}

// A deferring reading of a whole input held in memory, as parse_text reads
// it: the line ends found 64 bytes at a time, and with them the lines that
// hold a CR other than the one before their LF, and where the keys end.
int scan_held(LineParser& parser, const char* bytes, std::size_t got, int code) {
  constexpr std::uint64_t kLastByte = std::uint64_t{1} << 63;
  std::size_t line_at = 0;
  bool carried_stray = false;  // in the part of the line before this block
  constexpr std::size_t kNoEq = ~std::size_t{0};
  std::size_t carried_eq = kNoEq;  // where the first "=" of that part lies
  for (std::size_t base = 0; base < got;) {
    const LineMarks m = block_marks(bytes, got, base, [](const char* p) { return line_marks(p); });
    // CRs that no LF follows; the last byte's LF would be the next block's first.
    std::uint64_t stray_crs = m.cr & ~(m.lf >> 1);
    if ((stray_crs & kLastByte) != 0 && base + 64 < got && bytes[base + 64] == '\n') stray_crs &= ~kLastByte;
    std::uint64_t lfs = m.lf;
    if (line_at > base) {  // after a jump: the lines before it are read
      const std::uint64_t read = (std::uint64_t{1} << (line_at - base)) - 1;
      lfs &= ~read;
      stray_crs &= ~read;
    }
    std::size_t jump = 0;
    while (lfs != 0) {
      const int bit = std::countr_zero(lfs);
      lfs &= lfs - 1;
      bool stray = carried_stray;
      carried_stray = false;
      if (stray_crs != 0) {  // seldom: most blocks hold no CR but those before LFs
        const std::uint64_t through = bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1;
        stray = stray || (stray_crs & through) != 0;
        stray_crs &= ~through;
      }
      const std::size_t lf = base + static_cast<std::size_t>(bit);
      std::string_view line(bytes + line_at, lf - line_at);
      const bool crlf = !line.empty() && line.back() == '\r';
      if (crlf) line.remove_suffix(1);
      const std::size_t next = lf + 1;
      const bool was_open = parser.in_record();
      if (stray && was_open) parser.stray_cr();
      // The first "=" from the line's start, if any before the LF: a line
      // begun in an earlier block may have had it there.
      std::size_t eq = kNoEq;
      if (line_at >= base) {
        const std::uint64_t eqs = m.eq >> (line_at - base);
        if (eqs != 0) eq = static_cast<std::size_t>(std::countr_zero(eqs));
      } else if (carried_eq != kNoEq) {
        eq = carried_eq - line_at;
      } else if (m.eq != 0) {
        eq = base + static_cast<std::size_t>(std::countr_zero(m.eq)) - line_at;
      }
      carried_eq = kNoEq;
      if (!crlf || !parser.quick_line(line, eq, static_cast<std::int64_t>(next))) {
        LineParser::After after = LineParser::After::ReadOn;
        const LineParser::FoundLine found{.raw = line,
                                          .crlf = crlf,
                                          .at = static_cast<std::int64_t>(line_at),
                                          .next = static_cast<std::int64_t>(next)};
        if (int rc = parser.line(found, after); rc != 0) return rc;
        if (stray && !was_open) parser.stray_cr();  // in the "object" line it opened
        jump = parser.take_jump();
      }
      line_at = next;
      if (jump != 0) break;
    }
    if (jump != 0) {  // on from the block the jump lands in
      line_at = jump;
      carried_stray = false;
      carried_eq = kNoEq;
      base = jump / 64 * 64;
      continue;
    }
    carried_stray = carried_stray || stray_crs != 0;
    if (carried_eq == kNoEq && line_at < base + 64) {
      const std::size_t from = std::max(line_at, base);
      if (const std::uint64_t eqs = m.eq >> (from - base); eqs != 0) {
        carried_eq = from + static_cast<std::size_t>(std::countr_zero(eqs));
      }
    }
    base += 64;
  }
  if (code != 0) return code;
  return parser.finish(static_cast<std::int64_t>(got), std::string_view(bytes + line_at, got - line_at),
                       static_cast<std::int64_t>(line_at));
}

}  // namespace

void DataRecord::parse_held() const {
  // One collector for every record parsed so: its room is taken once.
  static thread_local PackedRecordBuilder builder;
  LineParser parser(const_cast<DataRecord&>(*this), held_, builder);
  // The lines read as they did when the record was first passed over.
  parse_text(parser, held_.data(), held_.size(), 0);
  held_ = {};
}

// In blocks of kDataReadBlock.
int read_data_bytes(platform::File& handle, std::unique_ptr<char[]>& out, std::size_t& got) {
  got = 0;
  if (handle.seek(0) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  const std::int64_t size = handle.size();
  // One byte more than the file holds: the read that finds the end needs no room.
  std::size_t room = size > 0 ? static_cast<std::size_t>(size) + 1 : kDataBlockSize;
  out.reset(new char[room]);
  for (;;) {
    if (got == room) {  // the file grew since
      std::unique_ptr<char[]> bigger(new char[room * 2]);
      std::memcpy(bigger.get(), out.get(), got);
      out = std::move(bigger);
      room *= 2;
    }
    long n = file_read(handle, out.get() + got, std::min(room - got, kDataReadBlock));
    if (n < 0) return io_failure(IoOp::Read, handle.path(), kReadFailed);
    if (n == 0) return 0;
    got += static_cast<std::size_t>(n);
  }
}

namespace {

int start_reading(DataFile& file, std::string_view want_id) {
  file.set_wanted_id(want_id);
  file.tail() = DataFileTail{};
  file.last_record();  // records read follow those already held
  return 0;
}

// --- Writer --------------------------------------------------------------------------

// A CR before the "=" or inside a word never ends a line: only an LF forges one.
bool has_lf(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// An id or a sub-object name: a word of its "object" line.
bool word_forges(std::string_view word) { return has_lf(word) || word.find(' ') != std::string_view::npos; }

// A key that would not read back as the key of this field. A TAB before it
// continues the field above, except for a record's first field.
bool key_forges(std::string_view key, bool first_field) {
  return has_lf(key) || key.find('=') != std::string_view::npos ||
         (!key.empty() && (key[0] == ' ' || (key[0] == '\t' && !first_field))) || begins_object(key) ||
         key.substr(0, 4) == "end ";
}

int check_sub_object(const DataSubObject& sub) {
  if (word_forges(sub.name)) return kNotAllowed;
  for (const DataItem& item : sub.items) {
    if (!item.deleted && has_lf(item.value)) return kNotAllowed;
  }
  return 0;
}

int check_record(const DataRecord& record, std::string_view id_text) {
  if (record.deleted) return 0;
  if (word_forges(id_text.empty() ? std::string_view(record.id) : id_text)) return kNotAllowed;
  bool first = true;
  for (std::size_t i = 0, n = record.field_count(); i < n; ++i) {
    if (record.field_left_out(i)) continue;
    if (key_forges(record.field_key(i), first)) return kNotAllowed;
    first = false;
  }
  for (std::size_t s = 0, n = record.sub_count(); s < n; ++s) {
    if (word_forges(record.sub_name(s))) return kNotAllowed;
    for (std::size_t j = 0, items = record.item_count(s); j < items; ++j) {
      if (!record.item_deleted(s, j) && has_lf(record.item_value(s, j))) return kNotAllowed;
    }
  }
  return 0;
}

void append_object_line(std::string& out, std::string_view text) {
  out += "object ";
  out += text;
  out += kCrLf;
}

void append_field(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  std::size_t i = 0;
  for (;;) {
    std::size_t j = value.find_first_of("\r\n", i);
    if (j == std::string_view::npos) {
      out += value.substr(i);
      break;
    }
    out += value.substr(i, j - i);
    if (value[j] == '\n') out += "\r\n\t";
    i = j + 1;
  }
  out += kCrLf;
}

void append_item(std::string& out, std::string_view item) {
  out += "_item=";
  out += item;
  out += kCrLf;
}

void append_sub_object(std::string& out, const DataSubObject& sub) {
  append_object_line(out, sub.name);
  for (const DataItem& item : sub.items) {
    if (!item.deleted) append_item(out, item.value);
  }
  out += kEndLine;
}

// Appends a record already checked.
void append_record(std::string& out, const DataRecord& record, std::string_view id_text) {
  if (record.deleted) return;
  append_object_line(out, id_text.empty() ? std::string_view(record.id) : id_text);
  for (std::size_t i = 0, n = record.field_count(); i < n; ++i) {
    if (!record.field_left_out(i)) append_field(out, record.field_key(i), record.field_value(i));
  }
  for (std::size_t s = 0, n = record.sub_count(); s < n; ++s) {
    append_object_line(out, record.sub_name(s));
    for (std::size_t j = 0, items = record.item_count(s); j < items; ++j) {
      if (!record.item_deleted(s, j)) append_item(out, record.item_value(s, j));
    }
    out += kEndLine;
  }
  out += kEndLine;
}

// --- File steps ----------------------------------------------------------------------

int write_at(platform::File& handle, std::int64_t offset, std::string_view bytes) {
  if (handle.seek(offset) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  // (file_write_all traces its failure.)
  return file_write_all(handle, bytes.data(), bytes.size()) == 0 ? 0 : kWriteFailed;
}

int read_exact(platform::File& handle, std::int64_t offset, char* buf, std::size_t n) {
  if (handle.seek(offset) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  std::size_t done = 0;
  while (done < n) {
    long got = file_read(handle, buf + done, n - done);
    if (got < 0) return io_failure(IoOp::Read, handle.path(), kReadFailed);
    if (got == 0) return kReadFailed;  // the file is shorter than it was
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

// Moves len bytes at `from` to `to` within the file, as memmove does, so
// that the ranges may overlap.
int move_bytes(platform::File& handle, std::int64_t from, std::int64_t to, std::int64_t len) {
  if (len <= 0 || from == to) return 0;
  std::vector<char> buf(kDataBlockSize);
  std::int64_t done = 0;
  while (done < len) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kDataBlockSize, len - done));
    // Growing: copy from the end backwards so no byte is overwritten unread.
    std::int64_t src = to > from ? from + len - done - static_cast<std::int64_t>(n) : from + done;
    int rc = read_exact(handle, src, buf.data(), n);
    if (rc == 0) rc = write_at(handle, to + (src - from), std::string_view(buf.data(), n));
    if (rc != 0) return rc;
    done += static_cast<std::int64_t>(n);
  }
  return 0;
}

// Where the run of blanks that ends at `end` begins.
int blanks_before(platform::File& handle, std::int64_t end, std::int64_t& at) {
  char buf[64];
  at = end;
  while (at > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf, at));
    int rc = read_exact(handle, at - static_cast<std::int64_t>(n), buf, n);
    if (rc != 0) return rc;
    for (std::size_t i = n; i > 0; --i, --at) {
      if (buf[i - 1] != ' ') return 0;
    }
  }
  return 0;
}

std::string closers(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += kEndLine;
  return out;
}

// The depth after a line as the reader takes it (without its LF and one CR
// before that) at `depth`: the steps of LineParser::line that open and end.
int depth_after_line(std::string_view raw, int depth) {
  const std::string_view line = !raw.empty() && raw[0] == ' ' ? drop_blanks(raw) : raw;
  if (depth == 0) return opens_record(line) ? 1 : 0;
  if (is_end_line(line)) return depth - 1;
  return begins_object(line) ? 2 : depth;
}

// The bytes at the end of a file that the tail is first learnt from.
constexpr std::int64_t kTailWindow = 8192;

// As many bytes as `bytes` holds from offset `from` on: fewer when the file
// is shorter.
int read_last_bytes(platform::File& handle, std::int64_t from, std::string& bytes) {
  if (handle.seek(from) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long n = file_read(handle, bytes.data() + got, bytes.size() - got);
    if (n < 0) return io_failure(IoOp::Read, handle.path(), kReadFailed);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return 0;
}

// The tail from the file's last bytes alone: its lines taken back from the
// end until the depth at the end no longer hangs on the depth before them
// (two "end" lines in a row settle it, as every record with a list ends)
// or the file's start is reached. `learnt` false: the window settles
// nothing, and the lines must be scanned from the start.
int learn_tail_from_end(DataFile& file, std::int64_t size, bool& learnt) {
  learnt = false;
  platform::File& handle = file.handle();
  const std::int64_t from = size > kTailWindow ? size - kTailWindow : 0;
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  if (int rc = read_last_bytes(handle, from, bytes); rc != 0) return rc;
  if (static_cast<std::int64_t>(bytes.size()) != size - from) return 0;
  const std::size_t last_lf = bytes.rfind('\n');
  if (last_lf == std::string_view::npos && from > 0) return 0;
  const std::size_t open_at = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  // For each depth before the lines taken so far, the depth at the end.
  std::array<int, 3> end_depth{0, 1, 2};
  bool settled = false;
  bool at_start = last_lf == std::string_view::npos;
  for (std::size_t line_end = last_lf; !settled && !at_start;) {
    const std::size_t lf = line_end == 0 ? std::string_view::npos : bytes.rfind('\n', line_end - 1);
    if (lf == std::string_view::npos && from > 0) return 0;  // the line began before the window
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view raw(bytes.data() + start, line_end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::array<int, 3> before{};
    for (std::size_t d = 0; d < before.size(); ++d) {
      before[d] = end_depth[static_cast<std::size_t>(depth_after_line(raw, static_cast<int>(d)))];
    }
    end_depth = before;
    settled = end_depth[0] == end_depth[1] && end_depth[1] == end_depth[2];
    at_start = lf == std::string_view::npos;
    line_end = lf;
  }
  DataFileTail& tail = file.tail();
  tail = DataFileTail{};
  tail.known = true;
  tail.length = size;
  tail.open_depth = end_depth[0];  // at the start the depth is 0
  tail.open_line.assign(bytes, open_at);
  tail.open_line_at = from + static_cast<std::int64_t>(open_at);
  learnt = true;
  return 0;
}

// Makes the DataFile's knowledge of the file's end current: from its last
// bytes where they settle it, else scanning the part the reading did not see.
int learn_tail(DataFile& file) {
  platform::File& handle = file.handle();
  std::int64_t size = handle.size();
  if (size < 0) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  DataFileTail& tail = file.tail();
  if (tail.known && tail.length == size) return 0;
  std::int64_t from = !tail.known && tail.resume <= size ? tail.resume : 0;
  if (from == 0) {
    bool learnt = false;
    if (int rc = learn_tail_from_end(file, size, learnt); rc != 0 || learnt) return rc;
  }
  LineParser scanner(file, {}, true);
  return parse_file_from(scanner, handle, from);
}

// The bytes a record was read from, when the writer would give exactly
// them for it now: clean, and still under the id it was read with.
std::string_view bytes_as_read(const DataRecord& record) {
  std::string_view bytes = record.clean_bytes();
  if (bytes.empty()) return {};
  const std::size_t lf = bytes.find('\n');
  const std::string_view id = record.id;
  if (lf != 7 + id.size() + 1 || bytes.substr(7, id.size()) != id) return {};
  return bytes;
}

// The bytes of a whole rewrite, handed to the file in large writes: bytes
// as read that lie next to each other in the input are written as one run,
// straight from the input when the run is long.
class WholeWriter {
 public:
  explicit WholeWriter(platform::File& handle) : handle_(handle) {}
  // Formatted bytes go to chunk(), after the run before them.
  int start_formatted() { return end_run(); }
  std::string& chunk() { return chunk_; }
  int add_read_bytes(std::string_view bytes) {
    if (run_.data() + run_.size() == bytes.data()) {
      run_ = std::string_view(run_.data(), run_.size() + bytes.size());
      return 0;
    }
    int rc = end_run();
    run_ = bytes;
    return rc;
  }
  int chunk_full() { return chunk_.size() >= kWriteChunk ? write_chunk() : 0; }
  int finish() {
    int rc = end_run();
    return rc != 0 ? rc : write_chunk();
  }

 private:
  void flush_run_into_chunk() {
    if (run_.empty()) return;
    chunk_ += run_;
    run_ = {};
  }
  // A long run goes to the file itself, after the chunk before it.
  int end_run() {
    if (run_.size() < kWriteChunk) {
      flush_run_into_chunk();
      return chunk_full();
    }
    int rc = write_chunk();
    if (rc == 0 && file_write_all(handle_, run_.data(), run_.size()) != 0) rc = kWriteFailed;
    run_ = {};
    return rc;
  }
  int write_chunk() {
    if (chunk_.empty()) return 0;
    if (file_write_all(handle_, chunk_.data(), chunk_.size()) != 0) return kWriteFailed;
    chunk_.clear();
    return 0;
  }

  platform::File& handle_;
  std::string chunk_;
  std::string_view run_;
};

int rewrite_whole(DataFile& file, const RewriteFilter& drop) {
  using RecordIt = DataFile::RecordIt;
  std::vector<RecordIt> order;
  if (file.is_sorted()) {
    order = file.sorted_order();
  } else {
    order.reserve(file.records().size());
    for (RecordIt it = file.records().begin(); it != file.records().end(); ++it) order.push_back(it);
  }
  RecordIt saved = file.current_record();
  // 1: formatted; 2: written as read, from as_read.
  std::vector<char> written(order.size(), 0);
  std::vector<std::string_view> as_read(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i]->deleted) continue;
    if (drop) {
      file.set_current_record(order[i]);
      if (drop(file)) continue;
    }
    as_read[i] = bytes_as_read(*order[i]);
    written[i] = as_read[i].empty() ? 1 : 2;
  }
  file.set_current_record(saved);
  // Bytes as read need no check: they read back as this record.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (written[i] == 1 && check_record(*order[i], {}) != 0) return kNotAllowed;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> extents(order.size(), {-1, -1});
  std::int64_t pos = 0;
  std::size_t first = 0;  // the first record to write
  // The records at the front that the file holds already where they go:
  // their bytes as read, which the file still holds, at the same offset.
  if (const char* in_file = DataFileReading::file_bytes(file); in_file != nullptr) {
    for (; first < order.size(); ++first) {
      if (written[first] == 0) continue;
      std::string_view bytes = as_read[first];
      if (written[first] != 2 || bytes.data() != in_file + pos) break;
      extents[first] = {pos, pos + static_cast<std::int64_t>(bytes.size())};
      pos = extents[first].second;
    }
  }

  // Nothing before pos changes: the old bytes from there on are saved first.
  if (int rc = file.before_write(pos); rc != 0) return rc;
  platform::File& handle = file.handle();  // taken for use: the bytes read are the file's no more
  if (handle.seek(pos) != Err::None) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  WholeWriter writer(handle);
  for (std::size_t i = first; i < order.size(); ++i) {
    if (written[i] == 0) continue;
    std::int64_t size = 0;
    int rc = 0;
    if (written[i] == 2) {
      std::string_view bytes = as_read[i];
      size = static_cast<std::int64_t>(bytes.size());
      rc = writer.add_read_bytes(bytes);
    } else {
      rc = writer.start_formatted();
      std::string& chunk = writer.chunk();
      std::size_t before = chunk.size();
      append_record(chunk, *order[i], {});
      size = static_cast<std::int64_t>(chunk.size() - before);
      if (rc == 0) rc = writer.chunk_full();
    }
    if (rc != 0) return rc;
    extents[i] = {pos, pos + size};
    pos += size;
  }
  if (int rc = writer.finish(); rc != 0) return rc;
  if (handle.truncate(pos) != Err::None) return io_failure(IoOp::Truncate, handle.path(), kTruncateFailed);
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i]->start = extents[i].first;
    order[i]->end = extents[i].second;
  }
  DataFileTail& tail = file.tail();
  tail = DataFileTail{};
  tail.known = true;
  tail.length = pos;
  tail.open_line_at = pos;
  return 0;
}

// How the unterminated last line reads once a line end closes it: -1 when
// it would change what the file holds, else the depth left after it.
int depth_after_closing(std::string_view open_line, int depth) {
  std::string_view line = open_line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = drop_blanks(line);
  if (depth == 0) return first_word(line) == "object" ? -1 : 0;
  if (line.empty()) return depth;
  return is_end_line(line) ? depth - 1 : -1;
}

int rewrite_append(DataFile& file, std::string_view id_text) {
  DataRecord* record = file.current();
  if (record == nullptr) return kNoCurrentRecord;
  int rc = check_record(*record, id_text);
  if (rc != 0) return rc;
  std::string bytes;
  append_record(bytes, *record, id_text);
  rc = learn_tail(file);
  if (rc != 0) return rc;

  DataFileTail& tail = file.tail();
  const std::int64_t length = tail.length;
  std::string out;
  std::int64_t at = length;
  std::string keep_open;  // an open line that must stay unread goes last again
  if (tail.open_line.empty()) {
    out = closers(tail.open_depth);
  } else {
    int depth = depth_after_closing(tail.open_line, tail.open_depth);
    if (depth >= 0) {
      out = tail.open_line.back() == '\r' ? "\n" : std::string(kCrLf);
      out += closers(depth);
    } else {
      at = tail.open_line_at;
      out = closers(tail.open_depth);
      keep_open = tail.open_line;
    }
  }
  const std::int64_t start = at + static_cast<std::int64_t>(out.size());
  out += bytes;
  out += keep_open;
  rc = file.before_write(at);
  if (rc == 0) rc = write_at(file.handle(), at, out);
  if (rc != 0) return rc;

  if (tail.open_depth > 0) {  // the record that ran to the end now ends before this one
    for (DataRecord& r : file.records()) {
      if (r.in_file() && r.end == length && &r != record) r.end = start;
    }
  }
  record->start = start;
  record->end = start + static_cast<std::int64_t>(bytes.size());
  tail.known = true;
  tail.length = at + static_cast<std::int64_t>(out.size());
  tail.open_depth = 0;
  tail.open_line = keep_open;
  tail.open_line_at = record->end;
  return 0;
}

int join_blanks_before(DataFile& file, std::int64_t s);

int rewrite_in_place(DataFile& file, std::string_view id_text) {
  DataRecord* record = file.current();
  if (record == nullptr || record->id != id_text) return kCannotWriteItself;
  int rc = check_record(*record, id_text);
  if (rc != 0) return rc;
  platform::File& handle = file.handle();
  const std::int64_t length = handle.size();
  if (length < 0) return io_failure(IoOp::Seek, handle.path(), kSeekFailed);
  const std::int64_t s = file.record_write_offset();
  const std::int64_t e = record->in_file() ? record->end : s;
  if (s > e || e > length) return kSeekFailed;  // the offsets do not fit this file
  // A record new to the file whose place is the end: an append, with its
  // care for an open last line or record.
  if (!record->in_file() && s == length && !record->deleted) return rewrite_append(file, id_text);

  std::string bytes;
  append_record(bytes, *record, id_text);
  const std::int64_t len = static_cast<std::int64_t>(bytes.size());
  const std::int64_t delta = len - (e - s);
  // Every step below changes bytes at s or after it.
  if (rc = file.before_write(s); rc != 0) return rc;
  if (delta > 0) {
    rc = move_bytes(handle, e, e + delta, length - e);
    if (rc == 0) rc = write_at(handle, s, bytes);
  } else {
    rc = write_at(handle, s, bytes);
    if (rc == 0) rc = move_bytes(handle, e, s + len, length - e);
    if (rc == 0 && delta < 0 && handle.truncate(length + delta) != Err::None)
      rc = io_failure(IoOp::Truncate, handle.path(), kTruncateFailed);
  }
  if (rc != 0) return rc;

  file.shift_records(e, delta, file.current_record());
  record->start = s;
  record->end = s + len;
  DataFileTail& tail = file.tail();
  if (e == length) {  // the record ran to the end: no record is left open there
    tail = DataFileTail{};
    tail.known = true;
    tail.open_line_at = s + len;
  } else if (tail.known) {
    if (tail.open_line_at >= e) tail.open_line_at += delta;
  } else if (tail.resume >= e) {
    tail.resume += delta;
  }
  tail.length = length + delta;
  return len == 0 ? join_blanks_before(file, s) : 0;
}

// A record removed from the file leaves the blanks that stood before its
// "object" line; they now begin whatever line follows, which matters only
// when that is the unterminated last line (or where a reading resumes).
int join_blanks_before(DataFile& file, std::int64_t s) {
  DataFileTail& tail = file.tail();
  bool joins = tail.known ? tail.open_line_at == s : tail.resume == s;
  if (!joins || s == 0) return 0;
  std::int64_t at = s;
  int rc = blanks_before(file.handle(), s, at);
  if (rc != 0 || at == s) return rc;
  if (tail.known) {
    tail.open_line.insert(0, static_cast<std::size_t>(s - at), ' ');
    tail.open_line_at = at;
  } else {
    tail.resume = at;
  }
  return 0;
}

// A whole input held in memory: `got` bytes, then `code` (0 for the end
// of the input, else a read error); of_file: they are the whole file's.
struct HeldInput {
  std::unique_ptr<char[]> bytes;
  std::size_t got;
  int code;
  bool of_file;
};

// A whole reading of the held input; the records' clean bytes point into it.
int parse_whole(DataFile& file, HeldInput input, FieldReading fields) {
  const char* source = input.bytes.get();
  const std::size_t got = input.got;
  const int code = input.code;
  DataFileReading::set_source(file, std::move(input.bytes));
  LineParser parser(file, {}, false, std::string_view(source, got), fields);
  int rc = parser.takes_found_lines() ? scan_held(parser, source, got, code) : parse_text(parser, source, got, code);
  if (input.of_file && code == 0) DataFileReading::source_is_file(file);
  return rc;
}

}  // namespace

int read_data_file(DataFile& file, std::unique_ptr<char[]> bytes, std::size_t got, FieldReading fields) {
  return no_throw([&] {
    start_reading(file, {});
    return parse_whole(file, {.bytes = std::move(bytes), .got = got, .code = 0, .of_file = true}, fields);
  });
}

int read_data_file(DataFile& file, std::string_view want_id, FieldReading fields) {
  return no_throw([&] {
    start_reading(file, want_id);
    if (want_id.empty()) {
      std::unique_ptr<char[]> bytes;
      std::size_t got = 0;
      int code = read_data_bytes(file.handle(), bytes, got);
      if (code == kSeekFailed) return code;
      return parse_whole(file, {.bytes = std::move(bytes), .got = got, .code = code, .of_file = true}, fields);
    }
    LineParser parser(file, want_id, false);
    int rc = parse_file_from(parser, file.handle(), 0);
    // Whole only when no record was passed over and nothing follows.
    const DataFileTail& tail = file.tail();
    bool unread = !tail.known && tail.resume < file.handle().size();
    file.set_partial(file.partial() || parser.skipped() > 0 || unread);
    return rc;
  });
}

int read_data_text(DataFile& file, std::string_view text, std::string_view want_id, FieldReading fields) {
  return no_throw([&] {
    start_reading(file, want_id);
    if (want_id.empty()) {
      std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
      std::memcpy(bytes.get(), text.data(), text.size());
      return parse_whole(file, {.bytes = std::move(bytes), .got = text.size(), .code = 0, .of_file = false}, fields);
    }
    LineParser parser(file, want_id, false);
    int rc = parse_text(parser, text.data(), text.size(), 0);
    const DataFileTail& tail = file.tail();
    bool unread = !tail.known && tail.resume < static_cast<std::int64_t>(text.size());
    file.set_partial(file.partial() || parser.skipped() > 0 || unread);
    return rc;
  });
}

int format_object_line(std::string& out, std::string_view id) {
  if (word_forges(id)) return kNotAllowed;
  return no_throw([&] {
    append_object_line(out, id);
    return 0;
  });
}

int format_field(std::string& out, std::string_view key, std::string_view value) {
  if (key_forges(key, false)) return kNotAllowed;
  return no_throw([&] {
    append_field(out, key, value);
    return 0;
  });
}

int format_sub_object(std::string& out, const DataSubObject& sub) {
  int rc = check_sub_object(sub);
  if (rc != 0) return rc;
  return no_throw([&] {
    append_sub_object(out, sub);
    return 0;
  });
}

int format_end_line(std::string& out) {
  return no_throw([&] {
    out += kEndLine;
    return 0;
  });
}

int format_record(std::string& out, const DataRecord& record, std::string_view id_text) {
  int rc = check_record(record, id_text);
  if (rc != 0) return rc;
  return no_throw([&] {
    append_record(out, record, id_text);
    return 0;
  });
}

int rewrite_data_file(DataFile& file, RewriteMode mode, std::string_view id_text,
                      const RewriteFilter& drop) {
  if (file.is_empty()) return kMissing;
  return no_throw([&] {
    switch (mode) {
      case RewriteMode::Whole:
        return file.partial() ? kPartialWholeRewrite : rewrite_whole(file, drop);
      case RewriteMode::Append:
        return rewrite_append(file, id_text);
      case RewriteMode::InPlace:
        return rewrite_in_place(file, id_text);
    }
    return kCannotWriteItself;
  });
}

bool data_key_forges(std::string_view key) { return key_forges(key, false); }

}  // namespace tlv
