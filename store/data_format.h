// The data file format: the reader that parses a file (or a text held in
// memory) into a DataFile, the per-line formatters of the writer, and the
// three ways a changed file is written back through the DataFile's handle.
//
//   object <id>            opens a record
//   <key>=<value>          a field; each LF of the value continues on a line
//   <TAB><text>              that begins with TAB
//   object <name>          opens a list sub-object (after all fields)
//   _item=<value>          one item of the open sub-object
//   end                    closes the open sub-object, else the record
//
// Written lines end with CR LF; the reader also takes LF alone, drops blanks
// at the start of a line and ignores a last line that no LF ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "store/codes.h"
#include "store/data_file.h"

namespace tlv {

// Block size of every read and copy.
inline constexpr std::size_t kDataBlockSize = 8192;
// A whole read takes the file into memory this much at a time at most:
// each call costs, so a file mostly comes in one.
inline constexpr std::size_t kDataReadBlock = 64 * 1024 * 1024;

// --- Reader ---------------------------------------------------------------------
// Reads the file open in file.handle() from offset 0 and appends its records
// after those the DataFile holds. want_id non-empty: only the record with
// exactly that id is kept, and the reading stops after its "end" line. The
// DataFile's parse filters apply as the records are read.
// 0 with the first record current (after a one-record read, that record);
// kMissing when the reading kept no record, or no record carries want_id; kSeekFailed
// when the file cannot be positioned at its start; kReadFailed on a read error
// (never taken for the end of the file; what was read so far stays); -10.
//
// A whole read without parse filters may leave each record's fields and
// lists to its first use (OnUse): its id, offsets and whether its bytes are
// clean are known at once, and a record that nothing looks at is written
// back from its bytes. Same results, in less time when a change touches few
// records of a large file. A whole read that keeps every record's fields
// (Scanned) finds the lines as OnUse does, 64 bytes at a time, and gives
// what AtOnce gives, in less time: the reading of a list.
// Every reading keeps a record's fields and lists in one block (see
// packed_record.h) until the record is taken for change.
enum class FieldReading { AtOnce, OnUse, Scanned };
int read_data_file(DataFile& file, std::string_view want_id = {}, FieldReading fields = FieldReading::AtOnce);
// The file's bytes from offset 0, read whole into `bytes` as a whole read
// does: 0, kSeekFailed, or kReadFailed with `got` the bytes read before the error.
int read_data_bytes(platform::File& handle, std::unique_ptr<char[]>& bytes, std::size_t& got);
// A whole read of the file whose bytes read_data_bytes gave (code 0).
int read_data_file(DataFile& file, std::unique_ptr<char[]> bytes, std::size_t got, FieldReading fields);
// The same rules over a text held in memory (no file offsets beyond it).
int read_data_text(DataFile& file, std::string_view text, std::string_view want_id = {},
                   FieldReading fields = FieldReading::AtOnce);

// --- Peeking at a record's lines ------------------------------------------------------
// The first value of each of some keys among a record's fields, found in the
// record's lines without parsing them: what a list's RecordPeek is given as
// a whole reading meets each record (parse_filter.h), and what a record
// whose lines still wait for their first use (FieldReading::OnUse) tells
// here. The keys as RecordPeek takes them; they stay the caller's.
class LinePeek {
 public:
  LinePeek() = default;
  explicit LinePeek(std::span<const std::string_view> keys) { set_keys(keys); }
  // False, and nothing is peeked, for keys that cannot be.
  bool set_keys(std::span<const std::string_view> keys);
  std::size_t key_count() const { return keys_.size(); }
  // True with the first value of each key among the fields of a record
  // whose lines wait (a view without data for a key it lacks; the views lie
  // in the file's copy of its input). False when its lines were parsed
  // already or are not plain, or when nothing is peeked: read its fields.
  bool peek_waiting(const DataRecord& record, std::span<std::string_view> texts) const;
  // The same over the lines of a record that begin at `from` among the
  // `got` bytes at `src`: the offset after its "end" line; 0 when its lines
  // are not plain. texts holds key_count() views.
  std::size_t peek_lines(const char* src, std::size_t got, std::size_t from, std::string_view* texts) const;

 private:
  // The scan's place in one record: how many keys still have no value, the
  // depth (1 in the record, 2 in a list).
  struct Scan {
    const char* src;
    std::size_t got;
    std::string_view* texts;
    std::size_t missing;
    int depth;
  };
  std::size_t lines_by_prefix(Scan& scan, std::size_t from) const;
  std::size_t lines_by_first_byte(Scan& scan, std::size_t from) const;
  // A field line of n bytes (without its CR) at depth 1: the value of the
  // first key among `among` that the line holds, or of a key by its first
  // eight bytes. `room`: the bytes from p to the input's end.
  void take_prefixed_key(const char* p, std::size_t n, std::size_t room, std::uint32_t among, Scan& scan) const;
  void take_key_by_word(const char* p, std::size_t n, std::size_t room, Scan& scan) const;
  // Key i's value from its line, unless an earlier line gave one.
  static void take(std::size_t i, const char* p, std::size_t k, std::size_t n, Scan& scan);
  // The table of first four bytes, where every key has four or more and
  // the table's slots tell them apart.
  void build_prefixes();

  std::span<const std::string_view> keys_;
  std::array<std::uint32_t, 256> first_{};  // the keys by their first byte
  // What a line's first byte may begin: a line that refuses the record (a
  // blank or TAB before the text), an "end", an "object", a key.
  static constexpr std::uint8_t kRefused = 1;
  static constexpr std::uint8_t kEnd = 2;
  static constexpr std::uint8_t kObject = 4;
  static constexpr std::uint8_t kKey = 8;
  std::array<std::uint8_t, 256> class_{};
  // The first eight bytes of each key (fewer for a shorter one) and which
  // of them count.
  std::array<std::pair<std::uint64_t, std::uint64_t>, 32> words_{};
  // The lines of a class the peek reads, told by their first four bytes
  // (in the byte order of a load): an "end" line ("end" and CR, or "end"
  // and a blank), an "object" line, or that of one of the keys (a bit per
  // key). A line whose four bytes have no slot of their own is none of
  // them. No table (multiplier 0) where a key is shorter or two slots meet.
  static constexpr std::uint8_t kPrefixEnd = 1;
  static constexpr std::uint8_t kPrefixObject = 2;
  struct PrefixSlot {
    std::uint32_t prefix = 0;
    std::uint8_t kind = 0;
    std::uint32_t keys = 0;
  };
  static constexpr int kPrefixBits = 6;
  std::array<PrefixSlot, std::size_t{1} << kPrefixBits> prefixes_{};
  // Each key's bytes 4 to 7 (fewer for a shorter key), and which count.
  std::array<std::pair<std::uint32_t, std::uint32_t>, 32> seconds_{};
  std::uint32_t multiplier_ = 0;
  std::size_t slot_of(std::uint32_t prefix) const {
    return static_cast<std::uint32_t>(prefix * multiplier_) >> (32 - kPrefixBits);
  }
};

// The LFs among the 64 bytes from `base` of the `got` at src, bit i for the
// byte at base + i (none past got): a reader's step over a record's lines.
std::uint64_t data_block_lfs(const char* src, std::size_t got, std::size_t base);

// --- Writer: the lines of one record, appended to `out` -------------------------------
// Each refuses with kNotAllowed exactly the texts that would not read back as
// themselves: an id, key, sub-object name or item holding LF; an id or name
// holding a blank; a key holding "=", beginning with a blank, or with a TAB
// unless it is the record's first field, or read back as a structure line
// ("object...", "end "). A CR never ends a line but before an LF.
int format_object_line(std::string& out, std::string_view id);
// True for a key that the writer refuses in any field but a record's first
// (it would not read back as itself).
bool data_key_forges(std::string_view key);
// key=value; each LF of the value becomes CR LF TAB, CRs are left out.
int format_field(std::string& out, std::string_view key, std::string_view value);
// The sub-object line, one "_item" line per item not deleted, "end".
int format_sub_object(std::string& out, const DataSubObject& sub);
int format_end_line(std::string& out);
// A whole record: the object line (with id_text when given), the fields not
// left out, the sub-objects, "end". A deleted record gives nothing.
int format_record(std::string& out, const DataRecord& record, std::string_view id_text = {});

// --- Writing a changed file back ------------------------------------------------------
enum class RewriteMode {
  Whole,    // every record from offset 0 (in sorted order once sorted); the rest cut
  Append,   // the current record at the end of the file
  InPlace,  // the current record over its own bytes; the bytes after it move
};

// Asked per record of a whole rewrite with that record current: true leaves
// it out.
using RewriteFilter = std::function<bool(DataFile&)>;

// Writes the DataFile back through its handle. id_text names the record
// written in Append and InPlace modes (for InPlace the current record must
// carry exactly that id, else kCannotWriteItself). Deleted records and
// those `drop` rejects are not written; an InPlace rewrite of a deleted record removes exactly its
// bytes. Appending to a file whose last line has no LF, or whose last record
// has no "end", first closes that line and record, so the records read as
// before; a last line that, once ended, would add to a record (a torn field
// line, say) is kept after the new record, unended and unread as it was.
// Several rewrites within one open, in any order, give the file that
// separate opens would. The bytes after a record rewritten in place are
// moved within the file itself; the backup is not read. Before its first
// write each calls file.before_write with the lowest offset it changes
// (its failure is the answer, nothing written).
// 0; kMissing when the DataFile holds no record; kPartialWholeRewrite
// (Whole) after a one-record read that left other records unread, nothing
// written; kNoCurrentRecord (Append) without a current record; kNotAllowed
// for a refused text (nothing written); kSeekFailed; kWriteFailed;
// kReadFailed for a read of the bytes to move; kTruncateFailed; kNoMemory.
int rewrite_data_file(DataFile& file, RewriteMode mode, std::string_view id_text = {},
                      const RewriteFilter& drop = {});

}  // namespace tlv
