#include "store/backup_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "store/checksum.h"
#include "store/codes.h"
#include "store/file_util.h"
#include "store/fixed_fields.h"
#include "store/install_paths.h"
#include "store/io_failure.h"
#include "store/journal.h"
#include "store/sjis.h"
#include "store/trace_log.h"

namespace tlv {

namespace {

using namespace fixed_fields;

using platform::Err;

// "TLVBACKUP R <length>:<check> <transaction> <anchor>\n<relative path>\n
// <created directory>\n...\n\n<chunk>...[<trailer>]". Kind R, an existing
// file's record, saves the old bytes of the regions its store overwrites,
// in chunks: "TLVCHUNK <offset> <end>\n<the old bytes of [offset, end)>
// TLVSEAL <crc> <check>\n" (offset and end 20 digits, crc and check 8 hex
// digits). The first chunk ends at the file's old length, each later one at
// the offset of the one before (the file was not written below it); an
// append saves no bytes, its chunk only the old length. The seal is written
// once the chunk's bytes are synced: crc is the CRC-32C of the chunk's line
// and bytes, check that of the seal up to it. A chunk whose line or seal
// does not read whole (the last, cut off before its seal was synced) was
// never followed by a write and ends the chunks. The header of kind R and
// of kind C (Created, which saves nothing) is written whole: length 20
// zeros, check the CRC-32C of the header less the check.
// Kind E, of an earlier build, holds a full copy: the length is 20 digits
// once the copy is complete, 20 "-" until then; the check, 8 hex digits
// written with the length (20 "-" and 8 "-" before), is the CRC-32C of the
// saved bytes continued over the header less the check itself. A record of
// an older format still has no ":<check>" (it is restored unchecked). One
// without a transaction has no " <transaction> <anchor>". The trailer, on
// the anchor alone, follows the saved bytes (the last whole chunk):
// "TLVCOMMIT <transaction> <count>\n<record name>\n...TLVEND <transaction>\n".
constexpr std::string_view kMagic = "TLVBACKUP ";
constexpr std::size_t kLengthAt = kMagic.size() + 2;
constexpr std::size_t kLengthWidth = 20;
constexpr std::size_t kCheckAt = kLengthAt + kLengthWidth + 1;
constexpr std::size_t kHeaderMax = 65536;
constexpr std::string_view kTrailerStart = "TLVCOMMIT ";
constexpr std::string_view kTrailerEnd = "TLVEND ";
constexpr std::int64_t kTrailerMax = 4 * 1024 * 1024;
constexpr std::string_view kChunkStart = "TLVCHUNK ";
constexpr std::size_t kOffsetWidth = 20;
constexpr std::size_t kChunkLineSize = kChunkStart.size() + 2 * kOffsetWidth + kCheckWidth + 3;
constexpr std::string_view kSealStart = "TLVSEAL ";
constexpr std::size_t kSealSize = kSealStart.size() + 2 * kCheckWidth + 2;
constexpr std::string_view kBackupPrefix = "bak";
constexpr std::size_t kHashDigits = 16;

bool is_missing(Err e) { return e == Err::NotFound || e == Err::PathNotFound; }
bool is_held(Err e) { return e == Err::Busy; }

std::string relative_to_data(const std::string& data_path) {
  std::string root = app_data_path("");
  if (data_path.compare(0, root.size(), root) == 0) return data_path.substr(root.size());
  return data_path;
}

// A record's name in the backup directory: "bak" and 16 hex digits. Names
// read from a record are taken only in this form, so none leads elsewhere.
bool is_record_name(std::string_view name) {
  return name.size() == kBackupPrefix.size() + kHashDigits && name.substr(0, kBackupPrefix.size()) == kBackupPrefix &&
         name.find_first_not_of("0123456789abcdef", kBackupPrefix.size()) == std::string_view::npos;
}

std::string_view name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string record_path(std::string_view name) { return app_join_path(app_directories().temp, name); }

struct Header {
  BackupOf of = BackupOf::Existing;
  bool regions = false;  // kind R: chunks of old bytes follow the header
  bool complete = false;
  std::int64_t length = 0;
  std::string relative;
  std::vector<std::string> dirs;  // data paths
  std::int64_t data_at = 0;
  std::string txn;     // empty: put back on its own
  std::string anchor;  // the anchor's record name
  bool checked = false;     // carries a check (records of an older format do not)
  std::uint32_t check = 0;  // once complete
  std::string head;         // the header's bytes, for the check
};

// The check of a record: `crc` of the saved bytes continued over the header
// less its check digits.
std::uint32_t header_check(std::uint32_t crc, std::string_view head) {
  crc = crc32c(crc, head.substr(0, kCheckAt));
  return crc32c(crc, head.substr(kCheckAt + kCheckWidth));
}

// Reads the check field at `at` (the length read already): false when it
// does not go with the length (damaged).
bool parse_check(std::string_view field, Header& h) {
  h.checked = true;
  if (!h.complete) return all_of(field, "-");
  if (!all_of(field, "0123456789abcdef")) return false;
  for (char c : field) h.check = h.check * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return true;
}

// Reads " <transaction> <anchor>" up to the end of the first line.
bool parse_transaction(std::string_view rest, Header& h) {
  std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  h.txn = std::string(rest.substr(0, blank));
  std::string_view anchor = rest.substr(blank + 1);
  if ((!is_record_name(anchor) && !is_journal_name(anchor)) || h.txn.find_first_of(" \n") != std::string::npos)
    return false;
  h.anchor = std::string(anchor);
  return true;
}

// Whether the length and check read as their write cut off by a power cut:
// the new digits up to some byte, the dashes they replace after it. That
// write was never synced, so the data file was never written after it.
bool mark_torn(std::string_view head) {
  constexpr std::size_t kSpan = kCheckAt + kCheckWidth - kLengthAt;
  if (head.size() < kLengthAt + kSpan) return false;
  const std::string_view mark = head.substr(kLengthAt, kSpan);
  auto written = [](std::size_t i, char c) {
    if (i == kLengthWidth) return c == ':';
    if (i < kLengthWidth) return c >= '0' && c <= '9';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  };
  auto before = [](std::size_t i, char c) { return c == (i == kLengthWidth ? ':' : '-'); };
  std::size_t at = 0;
  while (at < kSpan && written(at, mark[at]) && !(at == kLengthWidth && before(at + 1, mark[at + 1]))) ++at;
  if (at == 0 || at == kSpan) return false;
  for (std::size_t i = at; i < kSpan; ++i) {
    if (!before(i, mark[i])) return false;
  }
  return true;
}

// 0 with the header read; 1 when the bytes hold no complete header (a
// backup torn at its creation, which the header's one write never reached
// the end of, or whose first sector a power cut lost) or a mark torn
// before it was synced; kBackupDamaged for a complete header that is not one.
int parse_header(std::string_view bytes, Header& h) {
  std::size_t end = bytes.find("\n\n");
  if (end == std::string_view::npos) return 1;
  // A sector lost reads as zeros: the header's write never reached the disk
  // whole, though bytes after it did.
  if (!bytes.empty() && bytes[0] == '\0') return 1;
  if (bytes.substr(0, kMagic.size()) != kMagic) return kBackupDamaged;
  std::string_view head = bytes.substr(0, end + 1);
  if (head.size() < kLengthAt + kLengthWidth + 1) return kBackupDamaged;
  if (mark_torn(head)) return 1;
  char of = head[kMagic.size()];
  if (of != 'E' && of != 'C' && of != 'R') return kBackupDamaged;
  h.of = of == 'C' ? BackupOf::Created : BackupOf::Existing;
  h.regions = of == 'R';
  std::string_view length = head.substr(kLengthAt, kLengthWidth);
  // Neither a whole length nor the mark of a copy in progress: damaged, never
  // taken for a copy that did not complete.
  h.complete = all_of(length, "0123456789");
  if (!h.complete && !all_of(length, "-")) return kBackupDamaged;
  h.length = 0;
  if (h.complete) {
    // Twenty digits can pass what a length ever is.
    constexpr std::int64_t kLengthMax = (INT64_MAX - 9) / 10;
    for (char c : length) {
      if (h.length > kLengthMax) return kBackupDamaged;
      h.length = h.length * 10 + (c - '0');
    }
  }
  std::size_t at = kLengthAt + kLengthWidth;
  if (head[at] == ':') {
    if (head.size() < kCheckAt + kCheckWidth + 1 || !parse_check(head.substr(kCheckAt, kCheckWidth), h))
      return kBackupDamaged;
    at = kCheckAt + kCheckWidth;
  }
  std::size_t first_end = head.find('\n', at);
  if (head[at] == ' ') {
    if (!parse_transaction(head.substr(at + 1, first_end - at - 1), h)) return kBackupDamaged;
  } else if (head[at] != '\n') {
    return kBackupDamaged;
  }
  at = first_end + 1;
  bool first = true;
  while (at < head.size()) {
    std::size_t nl = head.find('\n', at);
    std::string line(head.substr(at, nl - at));
    if (first) {
      h.relative = line;
    } else {
      h.dirs.push_back(app_data_path(line));
    }
    first = false;
    at = nl + 1;
  }
  h.data_at = static_cast<std::int64_t>(end + 2);
  if (first) return kBackupDamaged;
  // Kind R is written whole, its check with it.
  if (h.regions && (!h.complete || !h.checked || h.length != 0)) return kBackupDamaged;
  h.head = std::string(bytes.substr(0, end + 2));
  return 0;
}

int read_header(platform::File& file, Header& h) {
  std::string bytes(kHeaderMax, '\0');
  if (file.seek(0) != Err::None) return io_failure(IoOp::Seek, file.path(), kSeekFailed);
  std::size_t got = 0;
  while (got < bytes.size()) {
    long n = file.read(bytes.data() + got, bytes.size() - got);
    if (n < 0) return io_failure(IoOp::Read, file.path(), kOpenFailed);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return parse_header(bytes, h);
}



std::string chunk_line(std::int64_t offset, std::int64_t end) {
  char line[kChunkLineSize + 1];
  std::snprintf(line, sizeof line, "TLVCHUNK %020lld %020lld ", static_cast<long long>(offset),
                static_cast<long long>(end));
  std::string out(line, kChunkLineSize - kCheckWidth - 1);
  out += check_digits(out);
  out += '\n';
  return out;
}

// The seal of a chunk whose line and bytes have the CRC `crc`.
std::string seal_of(std::uint32_t crc) {
  char seal[kSealSize + 1];
  std::snprintf(seal, sizeof seal, "TLVSEAL %08x ", static_cast<unsigned>(crc));
  std::string out(seal, kSealSize - kCheckWidth - 1);
  out += check_digits(out);
  out += '\n';
  return out;
}

const std::string& line_form() {
  static const std::string form =
      std::string(kChunkStart) + std::string(kOffsetWidth, 'd') + ' ' + std::string(kOffsetWidth, 'd') + ' ' +
      std::string(kCheckWidth, 'x') + '\n';
  return form;
}

const std::string& seal_form() {
  static const std::string form =
      std::string(kSealStart) + std::string(kCheckWidth, 'x') + ' ' + std::string(kCheckWidth, 'x') + '\n';
  return form;
}

// A whole piece whose check digits (before its LF) vouch for the rest.
bool piece_checked(std::string_view piece) {
  const std::size_t at = piece.size() - kCheckWidth - 1;
  return check_digits(piece.substr(0, at)) == piece.substr(at, kCheckWidth);
}

// The sealed chunks of a record of kind R from `at` on, in the order saved,
// and where the last of them ends (where a trailer begins): 0, also when
// the last chunk was torn off; kBackupDamaged for a chunk line or seal that
// is neither whole nor torn; kOpenFailed when the record cannot be read.
int read_chunks(platform::File& file, std::int64_t at, std::vector<BackupChunk>& chunks, std::int64_t& end) {
  chunks.clear();
  end = at;
  const std::int64_t size = file.size();
  if (size < 0) return io_failure(IoOp::Seek, file.path(), kOpenFailed);
  for (;;) {
    char line[kChunkLineSize];
    std::size_t got = 0;
    if (int rc = read_some_at(file, end, line, sizeof line, got); rc != 0) return rc;
    const std::string_view bytes(line, got);
    // The trailer follows the last chunk (or its torn first bytes do).
    if (read_piece(bytes, kTrailerStart) != Piece::Damaged) return 0;
    const Piece piece = read_piece(bytes, line_form());
    if (piece == Piece::Torn) return 0;
    if (piece == Piece::Damaged || !piece_checked(bytes)) return kBackupDamaged;
    BackupChunk c;
    const std::size_t at_end = kChunkStart.size() + kOffsetWidth + 1;
    if (!read_digits(bytes.substr(kChunkStart.size(), kOffsetWidth), c.offset) ||
        !read_digits(bytes.substr(at_end, kOffsetWidth), c.end) || c.offset > c.end || c.end > INT64_MAX / 2)
      return kBackupDamaged;
    const std::int64_t seal_at = end + static_cast<std::int64_t>(kChunkLineSize) + (c.end - c.offset);
    char seal[kSealSize];
    if (seal_at > size) return 0;  // its bytes were cut off before the seal
    if (int rc = read_some_at(file, seal_at, seal, sizeof seal, got); rc != 0) return rc;
    const std::string_view sealed(seal, got);
    const Piece s = read_piece(sealed, seal_form());
    if (s == Piece::Torn) return 0;
    if (s == Piece::Damaged || !piece_checked(sealed)) return kBackupDamaged;
    if (!read_hex(sealed.substr(kSealStart.size(), kCheckWidth), c.crc)) return kBackupDamaged;
    c.at = end;
    chunks.push_back(c);
    end = seal_at + static_cast<std::int64_t>(kSealSize);
  }
}


// Whether each chunk's line and bytes are as its seal says: 0, or
// kBackupDamaged, or kOpenFailed when they cannot be read.
int check_each_chunk(platform::File& file, const std::vector<BackupChunk>& chunks, std::vector<char>& buf) {
  for (const BackupChunk& c : chunks) {
    std::uint32_t crc = 0;
    const std::int64_t length = static_cast<std::int64_t>(kChunkLineSize) + (c.end - c.offset);
    if (int rc = sum_saved(file, c.at, length, buf, crc); rc != 0) return rc;
    if (crc != c.crc) return kBackupDamaged;
  }
  return 0;
}

// Whether a record of kind R holds what its store saved: its header, and
// chunks of the old bytes of ranges that meet, each below the one before.
// A record without a sealed chunk saved nothing (its header may never have
// reached the disk) and is not checked.
int check_chunks(platform::File& file, const Header& h, const std::vector<BackupChunk>& chunks,
                 std::vector<char>& buf) {
  if (chunks.empty()) return 0;
  if (header_check(0, h.head) != h.check) return kBackupDamaged;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i].end != chunks[i - 1].offset || chunks[i].offset >= chunks[i].end) return kBackupDamaged;
  }
  return check_each_chunk(file, chunks, buf);
}

// Whether a complete record's saved bytes and header are as its store wrote
// them: 0 (also for a record of an older format, which carries no check),
// kBackupDamaged, or kOpenFailed when they cannot be read.
int check_saved(platform::File& file, const Header& h, std::vector<char>& buf,
                std::vector<BackupChunk>* out = nullptr) {
  if (h.regions) {
    std::vector<BackupChunk> chunks;
    std::int64_t end = 0;
    if (int rc = read_chunks(file, h.data_at, chunks, end); rc != 0) return rc;
    if (int rc = check_chunks(file, h, chunks, buf); rc != 0) return rc;
    if (out != nullptr) *out = std::move(chunks);
    return 0;
  }
  if (!h.checked || !h.complete) return 0;
  std::uint32_t crc = 0;
  if (int rc = sum_saved(file, h.data_at, h.length, buf, crc); rc != 0) return rc;
  return header_check(crc, h.head) == h.check ? 0 : kBackupDamaged;
}

}  // namespace

int copy_region(platform::File& from, std::int64_t at, std::int64_t length, platform::File& to, std::int64_t to_at,
                std::vector<char>& buf) {
  if (from.seek(at) != Err::None) return io_failure(IoOp::Seek, from.path(), kSeekFailed);
  if (to.seek(to_at) != Err::None) return io_failure(IoOp::Seek, to.path(), kSeekFailed);
  std::int64_t total = 0;
  switch (file_copy_some(from, to, buf, length, {.copied = &total})) {
    case FileCopy::ReadFailed: return io_failure(IoOp::Read, from.path(), kOpenFailed);
    case FileCopy::WriteFailed: return kWriteFailed;  // traced by the write
    case FileCopy::Done: break;
  }
  return total == length ? 0 : kOpenFailed;
}

namespace {

// Copies the `expected` bytes from `at` of `from` over `to` from offset 0
// and cuts `to` there; fewer bytes there is a read failure. (A trailer may
// follow them.)
int copy_over(platform::File& from, std::int64_t at, std::int64_t expected, platform::File& to,
              std::vector<char>& buf) {
  if (int rc = copy_region(from, at, expected, to, 0, buf); rc != 0) return rc;
  if (to.truncate(expected) != Err::None) return io_failure(IoOp::Truncate, to.path(), kTruncateFailed);
  return 0;
}

// Writes each chunk's old bytes back over `to` and cuts it to the old
// length (the first chunk's end). The ranges do not overlap: played again
// after a cut, the same file comes out.
int play_back(platform::File& from, const std::vector<BackupChunk>& chunks, platform::File& to, std::vector<char>& buf) {
  if (chunks.empty()) return 0;
  for (const BackupChunk& c : chunks) {
    const std::int64_t bytes_at = c.at + static_cast<std::int64_t>(kChunkLineSize);
    if (int rc = copy_region(from, bytes_at, c.end - c.offset, to, c.offset, buf); rc != 0) return rc;
  }
  if (to.truncate(chunks.front().end) != Err::None) return io_failure(IoOp::Truncate, to.path(), kTruncateFailed);
  return 0;
}

// Removes a held file; one that others read meanwhile is emptied instead.
int remove_or_empty(platform::File& file) {
  Err e = platform::remove_held(file);
  if (e == Err::None || is_missing(e)) return 0;  // missing: someone removed it already
  const int code = io_failure(IoOp::Remove, file.path(), kRemoveFailed);
  // Left in place it must never be taken for a backup again, even when it
  // cannot be emptied: its header is spoiled first.
  const char spoiled = '\0';
  if (file.seek(0) == Err::None) (void)file.write_all(&spoiled, 1);
  (void)file.truncate(0);
  return code;
}

}  // namespace

namespace {
bool syncs_are_deferred = false;
}  // namespace

void defer_syncs(bool on) { syncs_are_deferred = on; }

bool syncs_deferred() { return syncs_are_deferred; }

Err sync_file(platform::File& file) { return syncs_are_deferred ? Err::None : file.sync(); }

Err sync_directory(const std::string& dir) { return syncs_are_deferred ? Err::None : platform::sync_dir(dir); }

Err sync_whole_file_system(const std::string& path) {
  return syncs_are_deferred ? Err::None : platform::sync_file_system(path);
}

std::string hashed_temp_path(std::string_view prefix, std::string_view key) {
  // FNV-1a: the name only has to spread its keys; the file's first line
  // tells whose it is.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string name(prefix);
  for (int i = 0; i < 16; ++i) name += "0123456789abcdef"[(h >> (60 - 4 * i)) & 0xf];
  return app_join_path(app_directories().temp, name);
}

std::string backup_path_of(std::string_view relative) { return hashed_temp_path("bak", relative); }

std::vector<std::string> missing_directories(const std::string& data_path, bool parent_missing) {
  std::vector<std::string> out;
  for (std::string dir = path_dir_part(data_path); !dir.empty() && (parent_missing || !platform::exists(dir));
       dir = path_dir_part(dir)) {
    out.insert(out.begin(), dir);
    parent_missing = false;
  }
  return out;
}

std::string new_transaction_id() {
  // The process id and the clock tell stores apart; the counter those of one
  // clock tick, the random bits processes whose ids were reused.
  static std::mutex mu;
  static int pid = 0;
  static std::uint64_t random = 0;
  static std::uint32_t counter = 0;
  std::lock_guard<std::mutex> lock(mu);
  if (pid != platform::process_id()) {
    pid = platform::process_id();
    if (platform::random_bytes(&random, sizeof random) != Err::None) random ^= 0x9e3779b97f4a7c15ull;
  }
  char id[80];
  std::snprintf(id, sizeof id, "%x.%llx.%x.%016llx", static_cast<unsigned>(pid),
                static_cast<unsigned long long>(platform::clock_nanoseconds()), ++counter,
                static_cast<unsigned long long>(random));
  return id;
}

Err HeldBackup::create(const std::string& path, std::string_view relative, BackupOf of,
                       const std::vector<std::string>& dirs, const RecordTransaction& txn) {
  std::string header(kMagic);
  header += of == BackupOf::Created ? 'C' : 'R';
  header += ' ';
  header.append(kLengthWidth, '0');
  header += ':';
  header.append(kCheckWidth, '-');
  if (!txn.id.empty()) {
    std::string_view anchor = name_of(txn.anchor_path);
    if ((!is_record_name(anchor) && !is_journal_name(anchor)) || txn.id.find_first_of(" \n") != std::string_view::npos)
      return Err::Other;
    header += ' ';
    header += txn.id;
    header += ' ';
    header += anchor;
  }
  header += '\n';
  header += relative;
  header += '\n';
  for (const std::string& dir : dirs) {
    header += relative_to_data(dir);
    header += '\n';
  }
  header += '\n';
  if (relative.empty() || relative.find('\n') != std::string_view::npos || header.size() > kHeaderMax / 2)
    return Err::Other;
  // Complete, and checked, at once: the chunks vouch for themselves.
  write_check(header, 0);
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  if (e == Err::PathNotFound) {
    if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return e;
    e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  }
  if (e != Err::None) return e;
  path_ = path;
  of_ = of;
  data_at_ = static_cast<std::int64_t>(header.size());
  chunks_end_ = data_at_;
  chunks_.clear();
  if (Err w = file_.write_all(header.data(), header.size()); w != Err::None) {
    (void)discard();
    return w;
  }
  return Err::None;
}

void HeldBackup::write_check(std::string& head, std::uint32_t saved_crc) {
  char check[kCheckWidth + 1];
  std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(header_check(saved_crc, head)));
  head.replace(kCheckAt, kCheckWidth, check, kCheckWidth);
}

int HeldBackup::fill_from(platform::File& data, std::vector<char>& buf) {
  if (int rc = save_from(data, 0, buf); rc != 0) return rc;
  return data.seek(0) == Err::None ? 0 : io_failure(IoOp::Seek, data.path(), kBackupCopyFailed);
}

int HeldBackup::save_from(platform::File& data, std::int64_t from, std::vector<char>& buf) {
  if (!file_.is_open() || of_ != BackupOf::Existing) return 0;
  std::int64_t end = 0;
  if (chunks_.empty()) {
    // Nothing was written yet: the file's length now is its old length.
    end = data.size();
    if (end < 0) return io_failure(IoOp::Seek, data.path(), kBackupCopyFailed);
  } else {
    end = chunks_.back().offset;
    if (from >= end) return 0;  // saved already
  }
  from = std::clamp<std::int64_t>(from, 0, end);
  if (int rc = append_chunk(data, from, end, buf); rc != 0) {
    // Never sealed, the chunk ends the record for a reader; cut off all the
    // same, so that the next chunk or the trailer follows the last sealed one.
    (void)file_.truncate(chunks_end_);
    return rc;
  }
  return 0;
}

int HeldBackup::append_chunk(platform::File& data, std::int64_t from, std::int64_t end, std::vector<char>& buf) {
  const std::string line = chunk_line(from, end);
  if (file_.seek(chunks_end_) != Err::None) return io_failure(IoOp::Seek, path_, kBackupCopyFailed);
  if (file_.write_all(line.data(), line.size()) != Err::None) return io_failure(IoOp::Write, path_, kBackupCopyFailed);
  if (data.seek(from) != Err::None) return io_failure(IoOp::Seek, data.path(), kBackupCopyFailed);
  std::int64_t total = 0;
  std::uint32_t crc = crc32c(0, line);
  switch (file_copy_some(data, file_, buf, end - from, {.copied = &total, .crc = &crc})) {
    case FileCopy::Done: break;
    case FileCopy::ReadFailed: return io_failure(IoOp::Read, data.path(), kBackupCopyFailed);
    case FileCopy::WriteFailed: return io_failure(IoOp::Write, path_, kBackupCopyFailed);
  }
  if (total != end - from) return io_failure(IoOp::Read, data.path(), kBackupCopyFailed);
  // The bytes reach the disk before the seal that vouches for them: one
  // sync for both could keep the seal and lose bytes, a chunk that then
  // fails its check though its file was never written.
  if (sync_file(file_) != Err::None) return io_failure(IoOp::Sync, path_, kBackupCopyFailed);
  const std::string seal = seal_of(crc);
  if (file_.write_all(seal.data(), seal.size()) != Err::None) return io_failure(IoOp::Write, path_, kBackupCopyFailed);
  // Only once the seal is on the disk may the file change below `end`; the
  // first seal also makes the record's name durable.
  if (chunks_.empty()) {
    if (int rc = make_durable(); rc != 0) return rc;
  } else if (sync_file(file_) != Err::None) {
    return io_failure(IoOp::Sync, path_, kBackupCopyFailed);
  }
  chunks_.push_back({.offset = from, .end = end, .at = chunks_end_, .crc = crc});
  chunks_end_ += static_cast<std::int64_t>(line.size() + seal.size()) + (end - from);
  return 0;
}

int HeldBackup::make_durable() {
  if (sync_file(file_) != Err::None) return io_failure(IoOp::Sync, path_, kBackupCopyFailed);
  if (sync_directory(path_dir_part(path_)) != Err::None) {
    return io_failure(IoOp::Sync, path_dir_part(path_), kBackupCopyFailed);
  }
  return 0;
}

int HeldBackup::write_back(platform::File& target, std::vector<char>& buf) {
  if (!file_.is_open()) return kOpenFailed;
  // Nothing saved: the file was never written.
  if (chunks_.empty()) return 0;
  // Bytes damaged on the disk since they were saved are never written over
  // the file; nor are they left for a later open to take for the record.
  std::vector<BackupChunk> on_disk;
  std::int64_t end = 0;
  if (int rc = read_chunks(file_, data_at_, on_disk, end); rc != 0) return rc;
  const auto same = [](const BackupChunk& a, const BackupChunk& b) {
    return a.offset == b.offset && a.end == b.end && a.at == b.at && a.crc == b.crc;
  };
  if (on_disk.size() < chunks_.size() || !std::equal(chunks_.begin(), chunks_.end(), on_disk.begin(), same))
    return kBackupDamaged;
  if (int rc = check_each_chunk(file_, chunks_, buf); rc != 0) return rc;
  if (int rc = play_back(file_, chunks_, target, buf); rc != 0) return rc;
  return sync_file(target) == Err::None ? 0 : io_failure(IoOp::Sync, target.path(), kWriteFailed);
}

int HeldBackup::discard() {
  if (!file_.is_open()) return 0;
  int rc = remove_or_empty(file_);
  file_.close();
  return rc;
}

BackupFound find_backup(const std::string& backup_path) {
  bool held = false;
  Err e = platform::probe_held(backup_path, held);
  if (is_missing(e)) return BackupFound::None;
  // A record (or backup directory) this account may not look at, or any
  // other failure, tells nothing: never taken for held, which lets a read go on.
  if (e != Err::None) return BackupFound::Unknown;
  return held ? BackupFound::Held : BackupFound::Orphaned;
}

int remove_made_directories(const std::vector<std::string>& dirs) {
  int rc = 0;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    Err e = platform::remove_dir(*it);
    if (e == Err::None || is_missing(e)) continue;
    std::vector<platform::DirEntry> left;
    if (platform::list_dir(*it, left) == Err::None && !left.empty()) continue;  // others use it now
    rc = kRemoveFailed;
  }
  return rc;
}

namespace {

// The backup directory as last looked at, and the watch that tells when to look again.
struct BackupDirectory {
  std::mutex mu;
  std::string dir;
  platform::DirWatch watch;
  bool empty = false;
  std::string marks_dir;  // where created_files_marked looked
  bool marks = false;
};

BackupDirectory& backup_directory() {
  static BackupDirectory d;
  return d;
}

bool has_prefix(std::string_view name, std::string_view prefix) { return name.compare(0, prefix.size(), prefix) == 0; }

// A journal no record names, which nobody holds, was left by a store that
// died before its names reached the disk, or after its records went: it
// goes. False when it stays (held: its store lives).
bool remove_orphan_journal(const std::string& path) {
  platform::File journal;
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, journal);
  if (is_missing(e)) return true;
  return e == Err::None && platform::remove_held(journal) == Err::None;
}

bool holds_no_backup(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  if (platform::list_dir(dir, entries) != Err::None) return false;
  std::vector<std::string> journals;
  for (const platform::DirEntry& e : entries) {
    if (has_prefix(e.name, kBackupPrefix)) return false;
    if (!has_prefix(e.name, "jrn")) continue;
    try {
      journals.push_back(app_join_path(dir, e.name));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool left = false;
  for (const std::string& journal : journals) left = !remove_orphan_journal(journal) || left;
  return !left;
}

}  // namespace

int read_some_at(platform::File& file, std::int64_t at, char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (file.seek(at) != Err::None) return io_failure(IoOp::Seek, file.path(), kOpenFailed);
  while (got < n) {
    const long r = file.read(buf + got, n - got);
    if (r < 0) return io_failure(IoOp::Read, file.path(), kOpenFailed);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

int sum_saved(platform::File& file, std::int64_t at, std::int64_t length, std::vector<char>& buf,
              std::uint32_t& crc) {
  crc = 0;
  if (buf.empty()) return kOpenFailed;
  if (file.seek(at) != Err::None) return io_failure(IoOp::Seek, file.path(), kOpenFailed);
  for (std::int64_t left = length; left > 0;) {
    const std::size_t want = static_cast<std::uint64_t>(left) < buf.size() ? static_cast<std::size_t>(left) : buf.size();
    const long n = file.read(buf.data(), want);
    if (n < 0) return io_failure(IoOp::Read, file.path(), kOpenFailed);
    if (n == 0) return kBackupDamaged;
    crc = crc32c(crc, buf.data(), static_cast<std::size_t>(n));
    left -= n;
  }
  return 0;
}

bool no_backups_now() {
  BackupDirectory& d = backup_directory();
  std::lock_guard<std::mutex> lock(d.mu);
  const std::string& dir = app_directories().temp;
  if (d.dir != dir || !d.watch.active()) {
    d.dir = dir;
    d.empty = false;
    // The watch starts before the listing: whatever comes after it is reported.
    if (!d.watch.start(dir)) return false;
  } else if (!d.watch.changed()) {
    return d.empty;
  } else if (!d.empty && d.watch.added_only()) {
    // Entries added beside a backup leave it there: the answer stands, and
    // a store adding its records one open after the other lists nothing.
    return false;
  }
  d.empty = holds_no_backup(dir);
  return d.empty;
}

void reset_backup_watch() {
  BackupDirectory& d = backup_directory();
  std::lock_guard<std::mutex> lock(d.mu);
  d.watch.stop();
  d.dir.clear();
  d.empty = false;
  d.marks_dir.clear();
  d.marks = false;
}

bool created_files_marked() {
  BackupDirectory& d = backup_directory();
  std::lock_guard<std::mutex> lock(d.mu);
  const std::string& dir = app_directories().temp;
  if (d.marks_dir != dir) {
    if (!platform::is_dir(dir)) (void)file_make_dirs(app_join_path(dir, "x"));
    d.marks = platform::pending_marks_kept(dir);
    d.marks_dir = dir;
  }
  return d.marks;
}

void created_files_unmarked() {
  BackupDirectory& d = backup_directory();
  std::lock_guard<std::mutex> lock(d.mu);
  d.marks_dir = app_directories().temp;
  d.marks = false;
}

namespace {

// The trailer that follows a complete record's saved bytes, when it is
// whole and names the record's own transaction: true, with the records it
// lists in `children` (when given).
bool read_trailer(platform::File& file, const Header& h, std::vector<std::string>* children) {
  if (h.txn.empty() || !h.complete) return false;
  std::int64_t at = h.data_at + h.length;
  if (h.regions) {
    std::vector<BackupChunk> chunks;
    if (read_chunks(file, h.data_at, chunks, at) != 0) return false;
  }
  const std::int64_t size = file.size();
  if (size <= at || size - at > kTrailerMax || file.seek(at) != Err::None) return false;
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size - at));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t got = 0;
  while (got < bytes.size()) {
    long n = file.read(bytes.data() + got, bytes.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  std::string_view rest = bytes;
  const std::string head = std::string(kTrailerStart) + h.txn + ' ';
  const std::string tail = std::string(kTrailerEnd) + h.txn + '\n';
  if (rest.substr(0, head.size()) != head || rest.size() < head.size() + tail.size() ||
      rest.substr(rest.size() - tail.size()) != tail)
    return false;
  rest = rest.substr(head.size(), rest.size() - head.size() - tail.size());
  std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view count = rest.substr(0, nl);
  if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  std::size_t want = 0;
  for (char c : count) want = want * 10 + static_cast<std::size_t>(c - '0');
  rest = rest.substr(nl + 1);
  std::vector<std::string> names;
  while (!rest.empty()) {
    nl = rest.find('\n');
    if (nl == std::string_view::npos || !is_record_name(rest.substr(0, nl))) return false;
    names.emplace_back(rest.substr(0, nl));
    rest = rest.substr(nl + 1);
  }
  if (names.size() != want) return false;
  if (children != nullptr) *children = std::move(names);
  return true;
}

// Where a record's transaction stands: a record put back on its own (no
// transaction), committed, not committed, or not to be told now (its anchor
// is held).
enum class Standing { Alone, Committed, Open, Unsettled };

Standing standing_of(const Header& h, const std::string& own_path, platform::File& own,
                     const RecordTransaction& mine) {
  if (h.txn.empty()) return Standing::Alone;
  if (h.anchor == name_of(own_path)) return read_trailer(own, h, nullptr) ? Standing::Committed : Standing::Open;
  // The caller's store holds that anchor for a transaction of its own.
  if (!mine.id.empty() && h.anchor == name_of(mine.anchor_path) && h.txn != mine.id) return Standing::Open;
  platform::File anchor;
  Err e = platform::open_file(record_path(h.anchor), platform::Share::U, platform::Disposition::OpenExisting, anchor);
  // An anchor goes only after every other record of its transaction: gone,
  // it never committed.
  if (is_missing(e)) return Standing::Open;
  if (e != Err::None) return Standing::Unsettled;
  Header ah;
  if (read_header(anchor, ah) != 0 || ah.txn != h.txn) return Standing::Open;
  return read_trailer(anchor, ah, nullptr) ? Standing::Committed : Standing::Open;
}

// Removes one other record of a committed transaction: true when it is gone
// (or now another transaction's), false when someone holds it.
bool finish_child(const std::string& name, const std::string& txn) {
  platform::File child;
  Err e = platform::open_file(record_path(name), platform::Share::U, platform::Disposition::OpenExisting, child);
  if (is_missing(e)) return true;
  if (e != Err::None) return false;
  Header h;
  int rc = read_header(child, h);
  if (rc < 0) return false;
  if (rc == 0 && h.txn != txn) return true;
  return remove_or_empty(child) == 0;
}

// A committed transaction keeps every file as it is: the anchor's other
// records go, then the anchor, unless one of them is held (whoever holds it
// finishes the rest). Their removal is on the disk before the anchor's: an
// other record that came back without its anchor would be put back.
void finish_through_anchor(platform::File& anchor, const Header& h) {
  std::vector<std::string> children;
  if (!read_trailer(anchor, h, &children)) return;
  bool all = true;
  for (const std::string& child : children) all = finish_child(child, h.txn) && all;
  if (!all) return;
  const std::string dir = app_directories().temp;
  if (sync_directory(dir) != Err::None) {
    (void)io_failure(IoOp::Sync, dir, kSyncFailed);
    return;  // the anchor stays for the next open to finish
  }
  remove_or_empty(anchor);
}

int finish_committed(const Header& h, const std::string& own_path, platform::File& own) {
  if (h.anchor == name_of(own_path)) {
    finish_through_anchor(own, h);
    return 0;
  }
  if (remove_or_empty(own) != 0) return kOpenFailed;
  own.close();
  platform::File anchor;
  if (platform::open_file(record_path(h.anchor), platform::Share::U, platform::Disposition::OpenExisting, anchor) !=
      Err::None)
    return 0;  // gone, or another opener is at it
  Header ah;
  if (read_header(anchor, ah) == 0 && ah.txn == h.txn) finish_through_anchor(anchor, ah);
  return 0;
}

// A marked file this account may not take up: 1 while a living creator
// holds it, else 2 (its dead creator's change cannot be settled from here).
int creator_alive(const std::string& data_path) {
  bool held = false;
  return platform::probe_held(data_path, held) == Err::None && held ? 1 : 2;
}

// A record whose bytes fail their check stays for the administrator.
int refuse_damaged(const std::string& backup_path, const std::string& data_path) {
  trace_log("data store: backup %s of %s is damaged, kept and not restored\n", backup_path.c_str(),
            data_path.c_str());
  return kBackupDamaged;
}

}  // namespace

namespace {

// The innermost directory on the way to path that is there.
std::string nearest_dir(const std::string& path) {
  std::string dir = path_dir_part(path);
  while (!dir.empty() && !platform::is_dir(dir)) dir = path_dir_part(dir);
  return dir.empty() ? "." : dir;
}

// Bytes written back, and the name of a file that came back, reach the disk
// before the backup that holds them goes.
int settle_restored(const std::string& data_path, platform::File& data) {
  if (sync_file(data) != Err::None) return io_failure(IoOp::Sync, data_path, kOpenFailed);
  if (sync_directory(path_dir_part(data_path)) != Err::None) {
    return io_failure(IoOp::Sync, path_dir_part(data_path), kOpenFailed);
  }
  return 0;
}

}  // namespace

int recover_created(const std::string& data_path, std::vector<char>& buf, const RecordTransaction& mine) {
  platform::File data;
  Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::OpenExisting, data);
  if (is_missing(e)) return 0;
  if (e == Err::Denied) return creator_alive(data_path);
  if (is_held(e)) return 1;
  if (e != Err::None) return kOpenFailed;
  if (!data.pending()) return 0;  // committed before its store let go
  // A record for it belongs to a change of several files, which may have
  // committed: it decides (looked at under the hold, so two openers agree).
  const std::string relative = relative_to_data(data_path);
  const std::string backup = backup_path_of(relative);
  switch (find_backup(backup)) {
    case BackupFound::Held: return 1;
    case BackupFound::Unknown: return 2;
    case BackupFound::Orphaned: {
      int rc = recover_from_backup(
          {.backup_path = backup, .data_path = data_path, .relative = relative, .retry = {.tries = 1},
           .held = &data, .mine = mine},
          buf);
      return rc == kBusy ? 1 : rc;
    }
    case BackupFound::None: break;
  }
  if (platform::remove_held(data) != Err::None) return kOpenFailed;
  data.close();
  // The directories made for it, as far as they are marked and empty; never
  // the data directory itself.
  const std::string root = app_data_path("");
  for (std::string dir = path_dir_part(data_path);
       dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && platform::dir_pending(dir);
       dir = path_dir_part(dir)) {
    if (platform::remove_dir(dir) != Err::None) break;
  }
  return 0;
}

namespace {

// Takes the update hold of the data file a dead store held, trying while it
// is held: 0 (also when the file is missing), kBusy, or kOpenFailed.
int hold_data_file(const std::string& data_path, const RetryPolicy& retry, platform::File& data) {
  return retry_while_busy(retry, [&] {
    Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::OpenExisting, data);
    if (e == Err::None || is_missing(e)) return 0;
    return is_held(e) ? kBusy : kOpenFailed;
  });
}

// A committed transaction keeps the file as it is. Marks went before the
// commit point; one left is cleared all the same.
int keep_committed(const Header& h, const std::string& backup_path, platform::File& backup, platform::File& data) {
  if (data.is_open() && data.pending()) {
    if (platform::clear_pending(data) != Err::None) return io_failure(IoOp::Write, data.path(), kOpenFailed);
    if (sync_file(data) != Err::None) return io_failure(IoOp::Sync, data.path(), kOpenFailed);
  }
  return finish_committed(h, backup_path, backup);
}

// The dead store created the file: it goes, and the directories made for it.
int remove_dead_creation(const Header& h, const std::string& data_path, platform::File& data) {
  if (data.is_open() && platform::remove_held(data) != Err::None) return io_failure(IoOp::Remove, data_path, kOpenFailed);
  data.close();
  // An empty directory left is never read as data.
  (void)remove_made_directories(h.dirs);
  const std::string dir = nearest_dir(data_path);
  return sync_directory(dir) != Err::None ? io_failure(IoOp::Sync, dir, kOpenFailed) : 0;
}

// The saved bytes go back over the file (a full copy, or the chunks of a
// record of kind R), which comes back where it was when the dead store had
// removed it: 0, 1 when another store holds the name now, or kOpenFailed.
int put_back_saved(const Header& h, platform::File& backup, const std::vector<BackupChunk>& chunks,
                   const std::string& data_path, platform::File& data, std::vector<char>& buf) {
  if (data.is_open() && data.pending()) {
    // Created again after the store removed it: the new file goes first.
    if (platform::remove_held(data) != Err::None) return io_failure(IoOp::Remove, data_path, kOpenFailed);
    data.close();
  }
  // Gone, though the dead store never saved it whole (its removal would
  // have): another program removed it, and nothing here can bring it back.
  if (!data.is_open() && h.regions && chunks.back().offset > 0) return 0;
  if (!data.is_open()) {
    std::vector<std::string> dirs = missing_directories(data_path);
    if (!dirs.empty() && file_make_dirs(data_path) != 0) return io_failure(IoOp::Mkdir, data_path, kOpenFailed);
    Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::CreateNewPublic, data);
    if (is_held(e) || e == Err::Exists) return 1;
    if (e != Err::None) return io_failure(IoOp::Open, data_path, kOpenFailed);
  }
  const int copied = h.regions ? play_back(backup, chunks, data, buf) : copy_over(backup, h.data_at, h.length, data, buf);
  if (copied != 0) return kOpenFailed;
  return settle_restored(data_path, data) != 0 ? kOpenFailed : 0;
}

// The record's saved bytes and header as its store wrote them: 0, or the
// refusal of a damaged record, or kOpenFailed when they cannot be read.
int check_before_undo(platform::File& backup, const Header& h, std::vector<char>& buf,
                      const std::string& backup_path, const std::string& data_path, std::vector<BackupChunk>& chunks) {
  const int check = check_saved(backup, h, buf, &chunks);
  if (check == 0) return 0;
  return check == kBackupDamaged ? refuse_damaged(backup_path, data_path) : kOpenFailed;
}

// The file of a dead store's record put back through its transaction's
// journal, which is there (the transaction never committed): a file the
// store created goes; an existing one gets the old bytes of its sealed
// entries back, and comes back where the store had removed it. No entry: it
// was never written after the journal's seal. 0, 1 when another store holds
// its name now, kOpenFailed.
int undo_through_journal(const JournalRead& jr, platform::File& journal, const Header& h, std::string_view relative,
                         const std::string& data_path, platform::File& data, std::vector<char>& buf) {
  if (h.of == BackupOf::Created) return remove_dead_creation(h, data_path, data);
  std::vector<const JournalEntry*> saved;
  try {
    for (const JournalEntry& e : jr.entries) {
      if (e.kind == JournalEntryKind::Existing && e.relative == relative) saved.push_back(&e);
    }
  } catch (const std::bad_alloc&) {
    return kOpenFailed;
  }
  if (saved.empty()) return 0;
  if (data.is_open() && data.pending()) {
    // Created again after the store removed it: the new file goes first.
    if (platform::remove_held(data) != Err::None) return io_failure(IoOp::Remove, data_path, kOpenFailed);
    data.close();
  }
  if (!data.is_open()) {
    // Gone, though the dead store never saved it whole (its removal would
    // have): another program removed it, and nothing here can bring it back.
    if (saved.front()->from > 0) return 0;
    std::vector<std::string> dirs = missing_directories(data_path);
    if (!dirs.empty() && file_make_dirs(data_path) != 0) return io_failure(IoOp::Mkdir, data_path, kOpenFailed);
    Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::CreateNewPublic, data);
    if (is_held(e) || e == Err::Exists) return 1;
    if (e != Err::None) return io_failure(IoOp::Open, data_path, kOpenFailed);
  }
  for (const JournalEntry* e : saved) {
    if (play_back_entry(journal, *e, data, buf) != 0) return kOpenFailed;
  }
  return settle_restored(data_path, data) != 0 ? kOpenFailed : 0;
}

// The last record of a transaction takes its journal with it: once no
// record in the backup directory names `txn` (one that cannot be looked at
// may), the journal goes. Left behind, it is nobody's and goes with the
// next look at the directory that finds no record.
void finish_journal(platform::File& journal, const std::string& txn) {
  std::vector<platform::DirEntry> entries;
  const std::string dir = app_directories().temp;
  if (platform::list_dir(dir, entries) != Err::None) return;
  for (const platform::DirEntry& e : entries) {
    if (!is_record_name(e.name)) continue;
    platform::File record;
    Err opened = platform::open_file(record_path(e.name), platform::Share::R, platform::Disposition::OpenExisting, record);
    if (is_missing(opened)) continue;
    if (opened != Err::None) return;
    Header h;
    const int rc = read_header(record, h);
    if (rc != 0 || h.txn == txn) return;
  }
  (void)platform::remove_held(journal);
}

// Takes up a dead store's journal and reads its sealed entries: 0, kMissing
// when it is gone, 1 while someone holds it, kBackupDamaged (refused, it
// stays), kOpenFailed.
int take_journal(const std::string& path, const std::string& data_path, platform::File& journal, JournalRead& jr,
                 std::vector<char>& buf) {
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, journal);
  if (is_missing(e)) return kMissing;
  if (is_held(e)) return 1;
  if (e != Err::None) return kOpenFailed;
  const int rc = read_journal(journal, jr, buf);
  if (rc == kBackupDamaged) return refuse_damaged(path, data_path);
  return rc == 0 ? 0 : kOpenFailed;
}

// The record of a settled file goes, and with the last record of its
// transaction the journal: 0 or kOpenFailed.
int drop_settled_record(platform::File& backup, platform::File& journal, const std::string& txn) {
  if (remove_or_empty(backup) != 0) return kOpenFailed;
  backup.close();
  if (journal.is_open()) finish_journal(journal, txn);
  return 0;
}

// A record whose anchor is a journal: its transaction committed when the
// journal is gone (or is another transaction's), and a file that still
// carries its pending mark then was never committed (the marks of a
// commit are on the disk before its journal goes). 0, 1 while the journal
// is held, kBackupDamaged, kOpenFailed.
int recover_through_journal(const Recovery& r, const Header& h, platform::File& backup, platform::File& data,
                            std::vector<char>& buf) {
  // The header says what is done to the file (its kind, its journal): it is
  // taken only once it passes its check.
  if (!h.checked || header_check(0, h.head) != h.check) return refuse_damaged(r.backup_path, r.data_path);
  const std::string journal_path = record_path(h.anchor);
  platform::File journal;
  JournalRead jr;
  bool committed = false;
  if (!r.mine.id.empty() && journal_path == r.mine.anchor_path && h.txn != r.mine.id) {
    committed = true;  // the caller's own journal took the name of that one, gone since
  } else {
    const int rc = take_journal(journal_path, r.data_path, journal, jr, buf);
    if (rc != 0 && rc != kMissing) return rc;
    committed = rc == kMissing || (jr.sealed && jr.txn != h.txn);
  }
  if (committed && !(data.is_open() && data.pending())) return remove_or_empty(backup) == 0 ? 0 : kOpenFailed;
  const int undone = committed ? remove_dead_creation(h, r.data_path, data)
                               : undo_through_journal(jr, journal, h, r.relative, r.data_path, data, buf);
  return undone != 0 ? undone : drop_settled_record(backup, journal, h.txn);
}

// A record whose header a cut tore off before it reached the disk: the
// journals tell whether its file belongs to a change not committed (a
// sealed entry names it). 0, 1 while a journal is held (it may), or the
// recovery's answer.
int recover_torn_record(const Recovery& r, platform::File& backup, platform::File& data, std::vector<char>& buf) {
  std::vector<platform::DirEntry> entries;
  const std::string dir = app_directories().temp;
  if (platform::list_dir(dir, entries) != Err::None) return kOpenFailed;
  for (const platform::DirEntry& entry : entries) {
    if (!is_journal_name(entry.name)) continue;
    const std::string path = record_path(entry.name);
    // The caller's own journal names no file of a dead store.
    if (path == r.mine.anchor_path) continue;
    platform::File journal;
    JournalRead jr;
    const int rc = take_journal(path, r.data_path, journal, jr, buf);
    if (rc == kMissing) continue;
    if (rc != 0) return rc;
    for (const JournalEntry& je : jr.entries) {
      if (je.relative != r.relative) continue;
      Header h;
      h.of = je.kind == JournalEntryKind::Created ? BackupOf::Created : BackupOf::Existing;
      h.dirs = je.dirs;
      const int undone = undo_through_journal(jr, journal, h, r.relative, r.data_path, data, buf);
      return undone != 0 ? undone : drop_settled_record(backup, journal, jr.txn);
    }
  }
  return remove_or_empty(backup) == 0 ? 0 : kOpenFailed;
}

}  // namespace

int recover_from_backup(const Recovery& r, std::vector<char>& buf) {
  const std::string& backup_path = r.backup_path;
  const std::string& data_path = r.data_path;
  // The dead store held the data file; whoever holds it now may repair it.
  platform::File own_data;
  platform::File& data = r.held != nullptr ? *r.held : own_data;
  if (r.held == nullptr) {
    if (int rc = hold_data_file(data_path, r.retry, data); rc != 0) return rc;
  }
  platform::File backup;
  Err e = platform::open_file(backup_path, platform::Share::U, platform::Disposition::OpenExisting, backup);
  if (is_missing(e)) return 0;  // another opener recovered it meanwhile
  if (is_held(e)) return 1;
  if (e != Err::None) return kOpenFailed;

  Header h;
  const int read = read_header(backup, h);
  if (read == kBackupDamaged) return refuse_damaged(backup_path, data_path);
  if (read < 0) return kOpenFailed;
  // A backup torn at its creation saved nothing the file lost; whether a
  // journal saved something for it, the journals tell.
  if (read == 1) return recover_torn_record(r, backup, data, buf);
  if (h.relative != r.relative) {
    // Another file's backup, whose name is the same: not ours to touch. Or
    // this file's, with the path damaged. A journal's record saves no
    // bytes: it shows the damage only in its header's check.
    if (is_journal_name(h.anchor) && (!h.checked || header_check(0, h.head) != h.check))
      return refuse_damaged(backup_path, data_path);
    if (check_saved(backup, h, buf) == kBackupDamaged) return refuse_damaged(backup_path, data_path);
    return kOpenFailed;
  }
  if (is_journal_name(h.anchor)) return recover_through_journal(r, h, backup, data, buf);
  const Standing standing = standing_of(h, backup_path, backup, r.mine);
  if (standing == Standing::Unsettled) return 1;
  if (standing == Standing::Committed) return keep_committed(h, backup_path, backup, data);
  // Checked before anything is undone: a damaged kind would remove the file.
  std::vector<BackupChunk> chunks;
  if (int rc = check_before_undo(backup, h, buf, backup_path, data_path, chunks); rc != 0) return rc;
  int undone = 0;
  if (h.of == BackupOf::Created) {
    undone = remove_dead_creation(h, data_path, data);
  } else if (h.regions ? !chunks.empty() : h.complete) {
    undone = put_back_saved(h, backup, chunks, data_path, data, buf);
  }
  if (undone != 0) return undone;
  // A copy that never completed, or a record without a sealed chunk, saved
  // nothing the file lost either.
  return remove_or_empty(backup) == 0 ? 0 : kOpenFailed;
}

}  // namespace tlv
