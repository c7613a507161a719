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

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
// moved within the file itself; the backup is not read.
// 0; kMissing when the DataFile holds no record; kPartialWholeRewrite
// (Whole) after a one-record read that left other records unread, nothing
// written; kNoCurrentRecord (Append) without a current record; kNotAllowed
// for a refused text (nothing written); kSeekFailed; kWriteFailed;
// kReadFailed for a read of the bytes to move; kTruncateFailed; kNoMemory.
int rewrite_data_file(DataFile& file, RewriteMode mode, std::string_view id_text = {},
                      const RewriteFilter& drop = {});

}  // namespace tlv
