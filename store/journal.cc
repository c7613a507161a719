/*
 * Saves the old bytes of files before a change overwrites them, and writes them back when the
 * change is undone. The add calls open a group on demand, append to it and keep a running checksum
 * and a list of its entries; seal_group then makes the group count and moves those entries to the
 * sealed list. Reading walks the groups from the start and checks each seal and payload before
 * parsing entries. A living journal is read back the same way and compared with its sealed list
 * before anything is restored. A group must be sealed before the files it saves are written.
 */
#include "store/journal.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "store/backup_file.h"
#include "store/checksum.h"
#include "store/data_file.h"
#include "store/codes.h"
#include "store/file_util.h"
#include "store/fixed_fields.h"
#include "store/install_paths.h"
#include "store/io_failure.h"
#include "store/sjis.h"

namespace tlv {

namespace {

using namespace fixed_fields;

using platform::Err;

constexpr std::string_view kJournalPrefix = "jrn";
constexpr std::size_t kHashDigits = 16;
constexpr std::string_view kFirstLine = "TLVJOURNAL ";
constexpr std::string_view kSealStart = "TLVGROUP ";
constexpr std::string_view kEntryStart = "TLVFILE ";
constexpr std::size_t kNumberWidth = 20;
// Start, length, blank, crc, blank, check, newline: with eight digits for crc and check, as %08x
// prints, 9 + 20 + 1 + 8 + 1 + 8 + 1 = 48 bytes. The fixed size lets the seal be written over its
// zeros without moving the payload.
constexpr std::size_t kSealSize = kSealStart.size() + kNumberWidth + 1 + kCheckWidth + 1 + kCheckWidth + 1;
// The start, the kind letter and a blank, then four numbers each followed by one byte, the last by
// the newline: 8 + 2 + 4 * 21 = 94 bytes.
constexpr std::size_t kEntryLineSize = kEntryStart.size() + 2 + 4 * (kNumberWidth + 1);
constexpr std::size_t kIdMax = 200;
// Bounds an entry's whole path text, which for a created file includes the directories listed
// after it.
constexpr std::size_t kPathMax = 4096;

std::string seal_of(std::int64_t length, std::uint32_t crc) {
  // The extra byte takes the zero snprintf ends with; it is not part of the seal.
  char head[kSealSize + 1];
  std::snprintf(head, sizeof head, "TLVGROUP %020lld %08x ", static_cast<long long>(length),
                static_cast<unsigned>(crc));
  // Keeps the bytes up to the blank after the crc. The check is taken over exactly these, and
  // read_journal cuts the seal at the same place to compare it.
  std::string out(head, kSealSize - kCheckWidth - 1);
  out += check_digits(out);
  out += '\n';
  return out;
}

std::string entry_line(JournalEntryKind kind, std::int64_t old_length, std::int64_t from, std::int64_t end,
                       std::size_t path_length) {
  char line[kEntryLineSize + 1];
  std::snprintf(line, sizeof line, "TLVFILE %c %020lld %020lld %020lld %020llu\n",
                kind == JournalEntryKind::Created ? 'C' : 'E', static_cast<long long>(old_length),
                static_cast<long long>(from), static_cast<long long>(end), static_cast<unsigned long long>(path_length));
  return std::string(line, kEntryLineSize);
}

const std::string& seal_form() {
  // As long as a real seal, with letters holding the places of the length, the crc and the check.
  // It must change together with seal_of.
  static const std::string form = std::string(kSealStart) + std::string(kNumberWidth, 'd') + ' ' +
                                  std::string(kCheckWidth, 'x') + ' ' + std::string(kCheckWidth, 'x') + '\n';
  return form;
}


// Reads the entries of a payload [at, end) whose check passed; the first
// group's begins with the journal's line. 0 or kBackupDamaged.
int read_payload(platform::File& journal, std::int64_t at, std::int64_t end, bool first, JournalRead& out) {
  if (first) {
    // Room for the longest id create accepts and its newline. The read may run on into the first
    // entry, which does no harm, as only the bytes up to the newline are used.
    char line[kFirstLine.size() + kIdMax + 1];
    std::size_t got = 0;
    if (int rc = read_some_at(journal, at, line, sizeof line, got); rc != 0) return rc;
    const std::string_view bytes(line, got);
    const std::size_t nl = bytes.find('\n');
    // A newline right after the start would mean an empty id, which create never writes.
    if (bytes.substr(0, kFirstLine.size()) != kFirstLine || nl == std::string_view::npos || nl == kFirstLine.size())
      return kBackupDamaged;
    out.txn = std::string(bytes.substr(kFirstLine.size(), nl - kFirstLine.size()));
    at += static_cast<std::int64_t>(nl + 1);
  }
  while (at < end) {
    char line[kEntryLineSize];
    std::size_t got = 0;
    if (int rc = read_some_at(journal, at, line, sizeof line, got); rc != 0) return rc;
    const std::string_view bytes(line, got);
    JournalEntry e;
    std::int64_t path_length = 0;
    // The numbers begin at byte 10 and lie 21 apart: old length at 10, from at 31, end at 52, path
    // length at 73.
    const std::size_t num = kEntryStart.size() + 2;
    // The size is tested first, so the later tests never index past a short read. The order from
    // <= end <= old length keeps the count of saved bytes from being negative, and the path limit
    // holds before any memory is taken for it.
    if (got != kEntryLineSize || bytes.substr(0, kEntryStart.size()) != kEntryStart ||
        (bytes[kEntryStart.size()] != 'E' && bytes[kEntryStart.size()] != 'C') ||
        !read_digits(bytes.substr(num, kNumberWidth), e.old_length) ||
        !read_digits(bytes.substr(num + kNumberWidth + 1, kNumberWidth), e.from) ||
        !read_digits(bytes.substr(num + 2 * (kNumberWidth + 1), kNumberWidth), e.end) ||
        !read_digits(bytes.substr(num + 3 * (kNumberWidth + 1), kNumberWidth), path_length) ||
        path_length == 0 || path_length > static_cast<std::int64_t>(kPathMax) || e.from > e.end ||
        e.end > e.old_length)
      return kBackupDamaged;
    e.kind = bytes[kEntryStart.size()] == 'C' ? JournalEntryKind::Created : JournalEntryKind::Existing;
    at += static_cast<std::int64_t>(kEntryLineSize);
    try {
      e.relative.resize(static_cast<std::size_t>(path_length));
    } catch (const std::bad_alloc&) {
      // Running out of memory is not answered as damage, since the journal's bytes may well be
      // whole.
      return kOpenFailed;
    }
    if (int rc = read_some_at(journal, at, e.relative.data(), e.relative.size(), got); rc != 0) return rc;
    if (got != e.relative.size()) return kBackupDamaged;
    // A created file's directories follow its path, a line each.
    if (const std::size_t nl = e.relative.find('\n'); nl != std::string::npos) {
      if (e.kind != JournalEntryKind::Created) return kBackupDamaged;
      try {
        // For "x/y/f\nx\nx/y" the newline is at 5: the first round takes "x" from 6, the second
        // "x/y" from 8 up to the size 11, and from = 12 ends the loop. Each name gets the data
        // root put back that add_created took off.
        for (std::size_t from = nl + 1; from <= e.relative.size();) {
          std::size_t next = e.relative.find('\n', from);
          if (next == std::string::npos) next = e.relative.size();
          e.dirs.push_back(app_data_path(e.relative.substr(from, next - from)));
          from = next + 1;
        }
      } catch (const std::bad_alloc&) {
        return kOpenFailed;
      }
      e.relative.resize(nl);
    }
    // Steps by the length read from the entry, not by the size of relative, which was cut at the
    // newline for a created file.
    at += path_length;
    e.at = at;
    // The old bytes are skipped, not loaded; e.at remembers where a play-back finds them.
    at += e.end - e.from;
    // An entry may not claim bytes beyond its own group's payload.
    if (at > end) return kBackupDamaged;
    try {
      out.entries.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      return kOpenFailed;
    }
  }
  return 0;
}

}  // namespace

std::string journal_path_of(std::string_view txn_id) { return hashed_temp_path(kJournalPrefix, txn_id); }

bool is_journal_name(std::string_view name) {
  // Three letters and 16 digits, 19 characters in all; upper-case hex digits do not match.
  return name.size() == kJournalPrefix.size() + kHashDigits && name.substr(0, kJournalPrefix.size()) == kJournalPrefix &&
         all_of(name.substr(kJournalPrefix.size()), "0123456789abcdef");
}

Err Journal::create(const std::string& path, std::string_view txn_id) {
  // The id stands on a line of its own, so a newline would cut it short, and one longer than
  // kIdMax would not fit the buffer read_payload looks for the newline in.
  if (txn_id.empty() || txn_id.size() > kIdMax || txn_id.find_first_of(" \n") != std::string_view::npos)
    return Err::Other;
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  if (e == Err::PathNotFound) {
    // Failing to make the directories does not matter if the directory is there by now, for
    // instance because another process made it.
    if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return e;
    e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  }
  if (e != Err::None) return e;
  // The file exists by now, so when memory runs out for the strings it is removed again.
  if (no_throw([&] {
        path_ = path;
        txn_ = std::string(txn_id);
        return 0;
      }) != 0) {
    (void)discard();
    return Err::Other;
  }
  end_ = 0;
  // Clears what an earlier journal of this object left: no group is open, and the next one is
  // again the first and carries the journal's line.
  seal_at_ = -1;
  crc_ = 0;
  first_ = true;
  open_entries_.clear();
  sealed_entries_.clear();
  return Err::None;
}

// The seek makes each write independent of where reading the journal left the file position. end_
// moves only after a full write, so bytes of a failed one lie past it and do not count.
int Journal::append(std::string_view bytes) {
  if (file_.seek(end_) != Err::None) return io_failure(IoOp::Seek, path_, kBackupCopyFailed);
  if (file_.write_all(bytes.data(), bytes.size()) != Err::None) return io_failure(IoOp::Write, path_, kBackupCopyFailed);
  end_ += static_cast<std::int64_t>(bytes.size());
  return 0;
}

int Journal::open_group() {
  // Called by each add; a group already open is simply continued.
  if (seal_at_ >= 0) return 0;
  if (!file_.is_open()) return kBackupCopyFailed;
  seal_at_ = end_;
  crc_ = 0;
  // The zeros hold the seal's place and stay out of the crc, which covers only the payload after
  // them.
  if (int rc = append(std::string(kSealSize, '\0')); rc != 0) return rc;
  if (!first_) return 0;
  std::string line;
  if (no_throw([&] {
        line = std::string(kFirstLine) + txn_ + '\n';
        return 0;
      }) != 0)
    return kNoMemory;
  crc_ = crc32c(crc_, line);
  return append(line);
}

int Journal::add_existing(std::string_view relative, platform::File& data, std::int64_t old_length,
                          std::int64_t from, std::int64_t end, std::vector<char>& buf) {
  // An empty buffer is refused because the copy below would ask for 0 bytes and take the answer
  // for a failed read.
  if (relative.empty() || relative.size() > kPathMax || from < 0 || from > end || end > old_length || buf.empty())
    return kBackupCopyFailed;
  if (int rc = open_group(); rc != 0) return rc;
  std::string head;
  if (no_throw([&] {
        head = entry_line(JournalEntryKind::Existing, old_length, from, end, relative.size());
        head += relative;
        return 0;
      }) != 0)
    return kNoMemory;
  crc_ = crc32c(crc_, head);
  if (int rc = append(head); rc != 0) return rc;
  if (no_throw([&] {
        // Recorded after the head is written, so end_ is where the old bytes begin. For id "t1"
        // and path "recs/data" as the first entry, with a 48-byte seal: 48 + 14 for the journal's
        // line + 94 + 9 = 165.
        open_entries_.push_back({JournalEntryKind::Existing, std::string(relative), old_length, from, end, end_, {}});
        return 0;
      }) != 0)
    return kNoMemory;
  // The old bytes: the disk's own where the handle holds writes.
  const bool held = data.holding_writes();
  if (!held && data.seek(from) != Err::None) return io_failure(IoOp::Seek, data.path(), kBackupCopyFailed);
  for (std::int64_t at = from; at < end;) {
    // At most one buffer at a time: 10 bytes through a buffer of 4 go as 4, 4 and 2.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, static_cast<std::int64_t>(buf.size())));
    const long n = held ? data.read_unheld(at, buf.data(), want) : data.read(buf.data(), want);
    // Shorter than it was: the store's own hold says that never happens.
    if (n <= 0) return io_failure(IoOp::Read, data.path(), kBackupCopyFailed);
    const std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
    crc_ = crc32c(crc_, bytes);
    if (int rc = append(bytes); rc != 0) return rc;
    at += n;
  }
  return 0;
}

int Journal::add_created(std::string_view relative, const std::vector<std::string>& dirs) {
  // A newline separates the path from its directories, so it cannot be part of the path.
  if (relative.empty() || relative.find('\n') != std::string_view::npos) return kBackupCopyFailed;
  if (int rc = open_group(); rc != 0) return rc;
  std::string head;
  if (no_throw([&] {
        std::string path(relative);
        const std::string root = app_data_path("");
        for (const std::string& dir : dirs) {
          path += '\n';
          // A directory below the data root is stored relative to it, since read_payload passes
          // every stored name through app_data_path.
          path += dir.compare(0, root.size(), root) == 0 ? dir.substr(root.size()) : dir;
        }
        head = entry_line(JournalEntryKind::Created, 0, 0, 0, path.size());
        head += path;
        return 0;
      }) != 0)
    return kNoMemory;
  // The limit is for path and directories together, the same one read_payload refuses beyond.
  if (head.size() > kEntryLineSize + kPathMax) return kBackupCopyFailed;
  crc_ = crc32c(crc_, head);
  if (int rc = append(head); rc != 0) return rc;
  return no_throw([&] {
    // The directories go only into the file; the list in memory leaves dirs empty, and play_back
    // does not compare them.
    open_entries_.push_back({JournalEntryKind::Created, std::string(relative), 0, 0, 0, end_, {}});
    return 0;
  });
}

int Journal::seal_group() {
  if (seal_at_ < 0) return 0;
  // A copy, because cut_off still needs the group's start while it clears seal_at_.
  const std::int64_t at = seal_at_;
  auto cut_off = [&](int code) {
    // Never sealed, the group ends the journal for a reader; cut off all the
    // same, so that the next group follows the last sealed one.
    (void)file_.truncate(at);
    end_ = at;
    seal_at_ = -1;
    open_entries_.clear();
    return code;
  };
  // The bytes, and the names of the journal and of the change's records,
  // reach the disk before the seal that vouches for them: one sync for both
  // could keep the seal and lose bytes.
  if (sync_file(file_) != Err::None) return cut_off(io_failure(IoOp::Sync, path_, kBackupCopyFailed));
  const std::string dir = path_dir_part(path_);
  if (sync_directory(dir) != Err::None) return cut_off(io_failure(IoOp::Sync, dir, kBackupCopyFailed));
  // The length leaves out the seal itself. A first group with id "t1" and 100 old bytes of
  // "recs/data" has a payload of 14 + 94 + 9 + 100 = 217.
  const std::string seal = seal_of(end_ - at - static_cast<std::int64_t>(kSealSize), crc_);
  // Writes over the zeros at the group's start without touching end_, so the next group still
  // begins after this payload.
  if (file_.seek(at) != Err::None || file_.write_all(seal.data(), seal.size()) != Err::None)
    return cut_off(io_failure(IoOp::Write, path_, kBackupCopyFailed));
  // Only once the seal is on the disk may a data file change.
  if (sync_file(file_) != Err::None) return cut_off(io_failure(IoOp::Sync, path_, kBackupCopyFailed));
  seal_at_ = -1;
  // From here on sealed_any answers true, and later groups are written without the journal's line.
  first_ = false;
  if (no_throw([&] {
        sealed_entries_.insert(sealed_entries_.end(), open_entries_.begin(), open_entries_.end());
        return 0;
      }) != 0)
    return kNoMemory;
  open_entries_.clear();
  return 0;
}

bool Journal::saves_whole(std::string_view relative) const {
  // Entries of an open group are not looked at, since a failed seal would cut them off.
  for (const JournalEntry& e : sealed_entries_) {
    if (e.kind == JournalEntryKind::Existing && e.relative == relative && e.from == 0) return true;
  }
  return false;
}

int Journal::play_back(std::string_view relative, platform::File& target, std::vector<char>& buf) {
  // Bytes damaged on the disk since they were sealed are never written over
  // the file: the journal must read back as this store sealed it.
  JournalRead on_disk;
  if (int rc = read_journal(file_, on_disk, buf); rc != 0) return rc;
  const auto same = [](const JournalEntry& a, const JournalEntry& b) {
    return a.kind == b.kind && a.relative == b.relative && a.old_length == b.old_length && a.from == b.from &&
           a.end == b.end && a.at == b.at;
  };
  // The sizes must agree first, as this form of std::equal reads as many entries from the second
  // list as the first one has.
  if (on_disk.entries.size() != sealed_entries_.size() ||
      !std::equal(sealed_entries_.begin(), sealed_entries_.end(), on_disk.entries.begin(), same))
    return kBackupDamaged;
  bool any = false;
  for (const JournalEntry& e : sealed_entries_) {
    if (e.kind != JournalEntryKind::Existing || e.relative != relative) continue;
    if (int rc = play_back_entry(file_, e, target, buf); rc != 0) return rc;
    any = true;
  }
  // Without an entry for this file nothing was written, so there is nothing to sync.
  if (!any) return 0;
  return sync_file(target) == Err::None ? 0 : io_failure(IoOp::Sync, target.path(), kWriteFailed);
}

int Journal::discard() {
  // Makes a second call harmless: after a success the file is closed and the answer is 0.
  if (!file_.is_open()) return 0;
  Err e = platform::remove_held(file_);
  // Still there, it still says the change is not committed: the caller puts
  // the files back.
  if (e != Err::None && e != Err::NotFound && e != Err::PathNotFound) return io_failure(IoOp::Remove, path_, kRemoveFailed);
  file_.close();
  return 0;
}

int read_journal(platform::File& journal, JournalRead& out, std::vector<char>& buf) {
  out = JournalRead{};
  const std::int64_t size = journal.size();
  if (size < 0) return io_failure(IoOp::Seek, journal.path(), kOpenFailed);
  // One round per group. An empty file takes none and answers 0 with sealed false.
  for (std::int64_t at = 0; at < size;) {
    char seal[kSealSize];
    std::size_t got = 0;
    if (int rc = read_some_at(journal, at, seal, sizeof seal, got); rc != 0) return rc;
    const std::string_view bytes(seal, got);
    const Piece piece = read_piece(bytes, seal_form());
    // The groups read so far stay in out and the answer is 0: an unsealed end is no error.
    if (piece == Piece::Torn) break;
    std::int64_t length = 0;
    std::uint32_t crc = 0;
    const std::size_t crc_at = kSealStart.size() + kNumberWidth + 1;
    // The check comes before the numbers are used, and a length greater than the file is refused
    // before the payload is summed.
    if (piece == Piece::Damaged || check_digits(bytes.substr(0, kSealSize - kCheckWidth - 1)) !=
                                       bytes.substr(kSealSize - kCheckWidth - 1, kCheckWidth) ||
        !read_digits(bytes.substr(kSealStart.size(), kNumberWidth), length) ||
        !read_hex(bytes.substr(crc_at, kCheckWidth), crc) || length > size)
      return kBackupDamaged;
    const std::int64_t payload = at + static_cast<std::int64_t>(kSealSize);
    std::uint32_t sum = 0;
    if (int rc = sum_saved(journal, payload, length, buf, sum); rc != 0) return rc;
    // The whole payload must match its sum before any entry in it is parsed.
    if (sum != crc) return kBackupDamaged;
    // sealed is still false only for the first group, the one that begins with the journal's line.
    if (int rc = read_payload(journal, payload, payload + length, !out.sealed, out); rc != 0) return rc;
    out.sealed = true;
    at = payload + length;
  }
  return 0;
}

int play_back_entry(platform::File& journal, const JournalEntry& entry, platform::File& target,
                    std::vector<char>& buf) {
  // A created file has no old bytes to put back, so the target is left alone.
  if (entry.kind != JournalEntryKind::Existing) return 0;
  const std::int64_t length = entry.end - entry.from;
  // An append saved no bytes, and the cut below undoes it alone. With an old length of 100 and a
  // region of 40 to 60, 20 bytes go back to offset 40 and the file is then cut to 100.
  if (length > 0) {
    if (int rc = copy_region(journal, entry.at, length, target, entry.from, buf); rc != 0) return rc;
  }
  if (target.truncate(entry.old_length) != Err::None) return io_failure(IoOp::Truncate, target.path(), kTruncateFailed);
  return 0;
}

}  // namespace tlv
