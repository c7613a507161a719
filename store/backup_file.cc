#include "store/backup_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

namespace {

using platform::Err;

// "TLVBACKUP E <length>\n<relative path>\n<created directory>\n...\n\n<bytes>"
// The length is 20 digits once the copy is complete, 20 "-" until then.
constexpr std::string_view kMagic = "TLVBACKUP ";
constexpr std::size_t kLengthAt = kMagic.size() + 2;
constexpr std::size_t kLengthWidth = 20;
constexpr std::size_t kHeaderMax = 65536;

bool is_missing(Err e) { return e == Err::NotFound || e == Err::PathNotFound; }
bool is_held(Err e) { return e == Err::Busy || e == Err::Denied; }

std::string relative_to_data(const std::string& data_path) {
  std::string root = app_data_path("");
  if (data_path.compare(0, root.size(), root) == 0) return data_path.substr(root.size());
  return data_path;
}

struct Header {
  BackupOf of = BackupOf::Existing;
  bool complete = false;
  std::int64_t length = 0;
  std::string relative;
  std::vector<std::string> dirs;  // data paths
  std::int64_t data_at = 0;
};

// false when the bytes are no complete header (a backup torn at its creation).
bool parse_header(std::string_view bytes, Header& h) {
  std::size_t end = bytes.find("\n\n");
  if (end == std::string_view::npos || bytes.substr(0, kMagic.size()) != kMagic) return false;
  std::string_view head = bytes.substr(0, end + 1);
  if (head.size() < kLengthAt + kLengthWidth + 1 || head[kLengthAt + kLengthWidth] != '\n') return false;
  char of = head[kMagic.size()];
  if (of != 'E' && of != 'C') return false;
  h.of = of == 'C' ? BackupOf::Created : BackupOf::Existing;
  std::string_view length = head.substr(kLengthAt, kLengthWidth);
  h.complete = length.find_first_not_of("0123456789") == std::string_view::npos;
  h.length = 0;
  if (h.complete) {
    for (char c : length) h.length = h.length * 10 + (c - '0');
  }
  std::size_t at = kLengthAt + kLengthWidth + 1;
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
  return !first;
}

int read_header(platform::File& file, Header& h) {
  std::string bytes(kHeaderMax, '\0');
  if (file.seek(0) != Err::None) return -103;
  std::size_t got = 0;
  while (got < bytes.size()) {
    long n = file.read(bytes.data() + got, bytes.size() - got);
    if (n < 0) return -101;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return parse_header(bytes, h) ? 0 : 1;
}

// Copies the bytes from `at` to the end of `from` over `to` from offset 0 and
// cuts `to` there; `expected` (when >= 0) is how many there must be.
int copy_over(platform::File& from, std::int64_t at, std::int64_t expected, platform::File& to,
              std::vector<char>& buf) {
  if (from.seek(at) != Err::None || to.seek(0) != Err::None) return -103;
  std::int64_t total = 0;
  switch (file_copy_rest(from, to, buf, &total)) {
    case FileCopy::ReadFailed: return -101;
    case FileCopy::WriteFailed: return -104;
    case FileCopy::Done: break;
  }
  if (expected >= 0 && total != expected) return -101;
  if (to.truncate(total) != Err::None) return -109;
  return 0;
}

// Removes a held file; one that others read meanwhile is emptied instead.
int remove_or_empty(platform::File& file) {
  Err e = platform::remove_held(file);
  if (e == Err::None || is_missing(e)) return 0;  // missing: someone removed it already
  // Left in place it must never be taken for a backup again, even when it
  // cannot be emptied: its header is spoiled first.
  const char spoiled = '\0';
  if (file.seek(0) == Err::None) file.write_all(&spoiled, 1);
  file.truncate(0);
  return -108;
}

}  // namespace

std::string backup_path_of(std::string_view relative) {
  // FNV-1a: the name only has to spread paths; the header tells whose it is.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : relative) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[20] = "bak";
  for (int i = 0; i < 16; ++i) name[3 + i] = "0123456789abcdef"[(h >> (60 - 4 * i)) & 0xf];
  return app_join_path(app_directories().temp, std::string_view(name, 19));
}

std::vector<std::string> missing_directories(const std::string& data_path, bool parent_missing) {
  std::vector<std::string> out;
  for (std::string dir = path_dir_part(data_path); !dir.empty() && (parent_missing || !platform::exists(dir));
       dir = path_dir_part(dir)) {
    out.insert(out.begin(), dir);
    parent_missing = false;
  }
  return out;
}

Err HeldBackup::create(const std::string& path, std::string_view relative, BackupOf of,
                       const std::vector<std::string>& dirs) {
  std::string header(kMagic);
  header += of == BackupOf::Created ? 'C' : 'E';
  header += ' ';
  header.append(kLengthWidth, of == BackupOf::Created ? '0' : '-');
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
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  if (e == Err::PathNotFound) {
    if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return e;
    e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file_);
  }
  if (e != Err::None) return e;
  path_ = path;
  data_at_ = static_cast<std::int64_t>(header.size());
  if (Err w = file_.write_all(header.data(), header.size()); w != Err::None) {
    discard();
    return w;
  }
  return Err::None;
}

int HeldBackup::fill_from(platform::File& data, std::vector<char>& buf) {
  if (data.seek(0) != Err::None || file_.seek(data_at_) != Err::None) return -102;
  std::int64_t total = 0;
  if (file_copy_rest(data, file_, buf, &total) != FileCopy::Done) return -102;
  if (mark_complete(total) != 0 || data.seek(0) != Err::None) return -102;
  return 0;
}

int HeldBackup::fill_from(std::string_view bytes) {
  if (file_.seek(data_at_) != Err::None || file_write_all(file_, bytes.data(), bytes.size()) != 0) return -102;
  return mark_complete(static_cast<std::int64_t>(bytes.size()));
}

int HeldBackup::mark_complete(std::int64_t saved) {
  // Only now is the backup complete: the data file may change from here on.
  char length[kLengthWidth + 1];
  std::snprintf(length, sizeof length, "%020lld", static_cast<long long>(saved));
  if (file_.seek(static_cast<std::int64_t>(kLengthAt)) != Err::None ||
      file_.write_all(length, kLengthWidth) != Err::None)
    return -102;
  return 0;
}

int HeldBackup::write_back(platform::File& target, std::vector<char>& buf) {
  return copy_over(file_, data_at_, -1, target, buf);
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
  if (e != Err::None) return BackupFound::Held;
  return held ? BackupFound::Held : BackupFound::Orphaned;
}

int remove_made_directories(const std::vector<std::string>& dirs) {
  int rc = 0;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    Err e = platform::remove_dir(*it);
    if (e == Err::None || is_missing(e)) continue;
    std::vector<platform::DirEntry> left;
    if (platform::list_dir(*it, left) == Err::None && !left.empty()) continue;  // others use it now
    rc = -108;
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

constexpr std::string_view kBackupPrefix = "bak";

bool holds_no_backup(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  if (platform::list_dir(dir, entries) != Err::None) return false;
  for (const platform::DirEntry& e : entries) {
    if (e.name.compare(0, kBackupPrefix.size(), kBackupPrefix) == 0) return false;
  }
  return true;
}

}  // namespace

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
    if (!platform::is_dir(dir)) file_make_dirs(app_join_path(dir, "x"));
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

int recover_created(const std::string& data_path) {
  platform::File data;
  Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::OpenExisting, data);
  if (is_missing(e)) return 0;
  if (is_held(e)) return 1;
  if (e != Err::None) return -101;
  if (!data.pending()) return 0;  // committed before its store let go
  if (platform::remove_held(data) != Err::None) return -101;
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

int recover_from_backup(const std::string& backup_path, const std::string& data_path,
                        std::string_view relative, int tries, int wait_seconds,
                        std::vector<char>& buf) {
  // The dead store held the data file; whoever holds it now may repair it.
  platform::File data;
  for (int i = 1;; ++i) {
    Err e = platform::open_file(data_path, platform::Share::U, platform::Disposition::OpenExisting, data);
    if (e == Err::None || is_missing(e)) break;
    if (!is_held(e)) return -101;
    if (i >= tries) return -114;
    platform::sleep_seconds(wait_seconds);
  }
  platform::File backup;
  Err e = platform::open_file(backup_path, platform::Share::U, platform::Disposition::OpenExisting, backup);
  if (is_missing(e)) return 0;  // another opener recovered it meanwhile
  if (is_held(e)) return 1;
  if (e != Err::None) return -101;

  Header h;
  int rc = read_header(backup, h);
  if (rc < 0) return -101;
  if (rc == 0 && h.relative != relative) return -101;  // another file's backup: not ours to touch
  if (rc == 0 && h.of == BackupOf::Created) {
    // The dead store created the file: it goes, and the directories made for it.
    if (data.is_open() && platform::remove_held(data) != Err::None) return -101;
    data.close();
    remove_made_directories(h.dirs);
  } else if (rc == 0 && h.complete) {
    if (!data.is_open()) {
      // Removed by the dead store: it comes back where it was.
      std::vector<std::string> dirs = missing_directories(data_path);
      if (!dirs.empty() && file_make_dirs(data_path) != 0) return -101;
      e = platform::open_file(data_path, platform::Share::U, platform::Disposition::CreateNew, data);
      if (is_held(e) || e == Err::Exists) return 1;
      if (e != Err::None) return -101;
    }
    if (copy_over(backup, h.data_at, h.length, data, buf) != 0) return -101;
  }
  // A backup torn at its creation saved nothing the file lost.
  return remove_or_empty(backup) == 0 ? 0 : -101;
}

}  // namespace tlv
