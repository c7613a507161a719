#include "store/file_util.h"

#include <algorithm>
#include <vector>

#include "store/ascii_case.h"
#include "store/checksum.h"
#include "store/codes.h"
#include "store/io_failure.h"
#include "store/retry_policy.h"
#include "store/sjis.h"

namespace tlv {

namespace {

using platform::Err;

thread_local FileErr last_error = FileErr::None;

// Sets the error number from a platform error and answers `result`.
int fail(Err e, int result = kFileFailed) {
  last_error = file_err_of(e);
  return result;
}

// As fail, for a file operation that failed: a missing file or one there
// already is an answer callers look for; anything else is traced.
int fail_io(IoOp op, const std::string& path, Err e, int result = kFileFailed) {
  last_error = file_err_of(e);
  if (e == Err::NotFound || e == Err::PathNotFound || e == Err::Exists) return result;
  return io_failure(op, path, result);
}

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

bool is_missing(Err e) { return e == Err::NotFound || e == Err::PathNotFound; }
// A denied permission is not held: waiting never grants it.
bool is_held(Err e) { return e == Err::Busy; }

// What a path is, without following a link. Unknown sets the error number.
enum class Kind { Missing, Dir, Link, File, Unknown };

Kind kind_of(const std::string& path) {
  platform::Stat st;
  Err e = platform::stat_path(path, st);
  if (is_missing(e)) return Kind::Missing;
  if (e != Err::None) {
    fail(e);
    return Kind::Unknown;
  }
  if (st.is_symlink) return Kind::Link;
  return st.is_dir ? Kind::Dir : Kind::File;
}

// Lists a directory of its own (never one behind a link): Dir with the
// entries, or what the path is instead.
Kind list_real_dir(const std::string& path, std::vector<platform::DirEntry>& out) {
  Kind kind = kind_of(path);
  if (kind != Kind::Dir) return kind;
  Err e = platform::list_dir(path, out);
  if (e == Err::None) return Kind::Dir;
  if (is_missing(e)) return Kind::Missing;
  fail(e);
  return Kind::Unknown;
}

bool entry_is_dir(const platform::DirEntry& entry) { return entry.is_dir && !entry.is_symlink; }

// What tells the update opens apart: how the file is shared and opened,
// and how a held file is met.
struct UpdateOpen {
  platform::Share share;
  platform::Disposition disp;
  RetryPolicy retry;
  bool retry_held;
};

// One of the update opens: share mode and disposition given, missing
// directories created, held files retried (sleeping after every failed try,
// the last too) or refused at once. The open that follows creating the
// directories comes at once, within the same try.
int open_update(const std::string& path, const UpdateOpen& how, platform::File& out) {
  auto once = [&] {
    Err e = platform::open_file(path, how.share, how.disp, out);
    if (e == Err::PathNotFound) {
      // Another process may create the same directories meanwhile: what
      // counts is that they exist now.
      if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return kFileFailed;
      e = platform::open_file(path, how.share, how.disp, out);
    }
    if (e == Err::None) return 0;
    return is_held(e) ? kBusy : fail_io(IoOp::Open, path, e);
  };
  const RetryPolicy retry = how.retry_held ? how.retry : RetryPolicy{.tries = std::min(how.retry.tries, 1)};
  const int rc = retry_while_busy(retry, once, how.retry_held ? LastTry::Sleeps : LastTry::Answers);
  return rc == kBusy ? fail_io(IoOp::Open, path, Err::Busy) : rc;
}

// Copies the whole data file into the backup in fixed chunks: 0, or kFileFailed when a
// read or a write fails.
int copy_to_backup(platform::File& data, platform::File& backup) {
  std::vector<char> buf(10240);
  return file_copy_rest(data, backup, buf) == FileCopy::Done ? 0 : kFileFailed;
}

// True when a character of `name` starts at byte pos.
bool starts_character(std::string_view name, std::size_t pos) {
  std::size_t i = 0;
  while (i < pos) i += sjis_char_length(name, i);
  return i == pos;
}

// prefix*.extension as the original directory listing matches it: the "*"
// takes any run, a missing extension takes any name ("prefix*.*" and
// "prefix*" alike).
bool matches(std::string_view name, std::string_view prefix, std::string_view extension) {
  if (!ascii_starts_with_nocase(name, prefix)) return false;
  if (!starts_character(name, prefix.size())) return false;
  if (extension.empty()) return true;
  std::size_t suffix = extension.size() + 1;
  if (name.size() < prefix.size() + suffix) return false;
  std::size_t pos = name.size() - suffix;
  return starts_character(name, pos) && name[pos] == '.' && ascii_equals_nocase(name.substr(pos + 1), extension);
}

// Removes one entry of a tree walk: a directory whole, anything else itself.
int remove_entry(const std::string& path, const platform::DirEntry& entry) {
  if (entry_is_dir(entry)) return file_remove_tree(path);
  Err e = platform::remove_file(path);
  return e == Err::None ? 0 : fail_io(IoOp::Remove, path, e);
}

}  // namespace

FileErr file_last_error() { return last_error; }
void file_set_last_error(FileErr e) { last_error = e; }

FileErr file_err_of(platform::Err e) {
  switch (e) {
    case Err::NotFound:
    case Err::PathNotFound:
      return FileErr::NotFound;
    case Err::Busy:
    case Err::Denied:
      return FileErr::Busy;
    case Err::Exists:
      return FileErr::Exists;
    case Err::NotAFile:
      return FileErr::NotAFile;
    default:
      return FileErr::None;
  }
}

std::int64_t file_size(const std::string& path) {
  platform::Stat st;
  if (platform::stat_path(path, st) != Err::None || !st.exists) return -1;
  return st.is_dir ? 0 : st.size;
}

int file_mkdir(const std::string& path) {
  Err e = platform::make_dir(path);
  return e == Err::None ? 0 : fail_io(IoOp::Mkdir, path, e);
}

int file_make_dirs(const std::string& path) {
  std::string dir = path_dir_part(path);
  if (dir.empty()) return fail(Err::Other);
  Err e = platform::make_dir(dir);
  if (e == Err::None) return 0;
  if (e != Err::PathNotFound) return fail_io(IoOp::Mkdir, dir, e);
  // Creates the parents; whether it did is told by the second try.
  (void)file_make_dirs(dir);
  return file_mkdir(dir);
}

int file_create_exclusive(const std::string& path) {
  platform::File f;
  Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, f);
  return e == Err::None ? 0 : fail_io(IoOp::Open, path, e);
}

int file_copy(const std::string& source, const std::string& target, bool fail_if_exists) {
  Err e = platform::copy_file(source, target, fail_if_exists);
  return e == Err::None ? 1 : fail_io(IoOp::Copy, source + " -> " + target, e, 0);
}

int file_copy_mkdir(const std::string& source, const std::string& target, bool fail_if_exists) {
  if (file_copy(source, target, fail_if_exists) == 1) return 0;
  if (last_error != FileErr::NotFound) return kFileFailed;
  platform::Stat st;
  Err e = platform::stat_path(source, st);
  if (is_missing(e) || (e == Err::None && !st.exists)) return 0;
  if (e != Err::None) return fail(e);
  // The source is there, so the target's directory is missing.
  if (file_make_dirs(target) != 0) return kFileFailed;
  return file_copy(source, target, fail_if_exists) == 1 ? 0 : kFileFailed;
}

int file_rename_over(const std::string& from, const std::string& to) {
  Err e = platform::rename_path(from, to, true);
  return e == Err::None ? 0 : fail_io(IoOp::Rename, from + " -> " + to, e);
}

int file_remove_tree(const std::string& path, const RemoveFilter& filter) {
  std::vector<platform::DirEntry> entries;
  Err e;
  switch (list_real_dir(path, entries)) {
    case Kind::Missing:
      return 0;
    case Kind::Unknown:
      return kFileFailed;
    case Kind::Link:
    case Kind::File:
      e = platform::remove_file(path);
      return e == Err::None || is_missing(e) ? 0 : fail_io(IoOp::Remove, path, e);
    case Kind::Dir:
      break;
  }
  for (const platform::DirEntry& entry : entries) {
    if (filter && !filter(entry)) continue;
    if (remove_entry(join(path, entry.name), entry) != 0) return kFileFailed;
  }
  e = platform::remove_dir(path);
  if (e == Err::None || is_missing(e)) return 0;
  // With a filter the directory may rightly keep entries.
  if (filter && (is_held(e) || e == Err::Exists || e == Err::Other)) {
    std::vector<platform::DirEntry> left;
    if (platform::list_dir(path, left) == Err::None && !left.empty()) return 0;
  }
  return fail_io(IoOp::Remove, path, e);
}

int file_remove_matching(const std::string& dir, std::string_view prefix, std::string_view extension) {
  if (prefix.empty() && extension.empty()) return fail(Err::Other);
  std::vector<platform::DirEntry> entries;
  Kind kind = list_real_dir(dir, entries);
  if (kind == Kind::Unknown) return kFileFailed;
  if (kind != Kind::Dir) return 0;
  std::erase_if(entries, [&](const platform::DirEntry& entry) { return !matches(entry.name, prefix, extension); });
  if (entries.empty()) return fail(Err::NotFound);
  for (const platform::DirEntry& entry : entries)
    if (remove_entry(join(dir, entry.name), entry) != 0) return kFileFailed;
  return 0;
}

int file_copy_tree(const std::string& source, const std::string& target, const CopyFilter& filter, bool keep) {
  std::vector<platform::DirEntry> entries;
  switch (list_real_dir(source, entries)) {
    case Kind::Unknown:
      return kFileFailed;
    case Kind::Link:
      return 0;  // never followed
    case Kind::Missing:
    case Kind::File:
      // The target becomes a copy of the one file, or goes.
      // What stays makes the copy fail.
      (void)file_remove_tree(target);
      return file_copy_mkdir(source, target, false);
    case Kind::Dir:
      break;
  }
  std::erase_if(entries, [](const platform::DirEntry& entry) { return entry.is_symlink; });

  std::vector<platform::DirEntry> existing;
  Kind target_kind = list_real_dir(target, existing);
  if (target_kind == Kind::Unknown) return kFileFailed;
  // A link in place of the target directory would lead the copy elsewhere.
  if (target_kind == Kind::Link && file_remove_tree(target) != 0) return kFileFailed;
  if (target_kind == Kind::Dir && !keep) {
    for (const platform::DirEntry& old : existing) {
      bool in_source = std::any_of(entries.begin(), entries.end(),
                                   [&](const platform::DirEntry& entry) { return entry.name == old.name; });
      if (!in_source) {
        int r = file_remove_tree(join(target, old.name));
        if (r != 0) return r;
      }
    }
  }

  for (const platform::DirEntry& entry : entries) {
    if (filter && !filter(source, target, entry)) continue;
    std::string from = join(source, entry.name);
    std::string to = join(target, entry.name);
    int r;
    if (entry.is_dir) {
      Kind there = kind_of(to);
      // What stays makes the copy below fail.
      if (there == Kind::File || there == Kind::Link) (void)platform::remove_file(to);
      r = file_copy_tree(from, to, filter, keep);
    } else {
      r = file_remove_tree(to);
      if (r == 0) r = file_copy_mkdir(from, to, false);
    }
    if (r != 0) return r;
  }
  return 0;
}

int file_open_read_retry(const std::string& path, const RetryPolicy& retry, bool share_write, platform::File& out) {
  platform::Share share = share_write ? platform::Share::Rw : platform::Share::R;
  const int rc = retry_while_busy(retry, [&] {
    Err e = platform::open_file(path, share, platform::Disposition::OpenExisting, out);
    if (e == Err::None) return 0;
    return is_held(e) ? kBusy : fail_io(IoOp::Open, path, e);
  });
  return rc == kBusy ? fail_io(IoOp::Open, path, Err::Busy) : rc;
}

int file_open_exclusive_retry(const std::string& path, const RetryPolicy& retry, platform::File& out) {
  return open_update(path,
                     {.share = platform::Share::U,
                      .disp = platform::Disposition::OpenAlways,
                      .retry = retry,
                      .retry_held = true},
                     out);
}

int file_open_shared_read(const std::string& path, int tries, FileAccess access, platform::File& out) {
  platform::Share share = access == FileAccess::Read ? platform::Share::R : platform::Share::Us;
  return open_update(path,
                     {.share = share,
                      .disp = platform::Disposition::OpenAlways,
                      .retry = {.tries = tries, .wait_seconds = 0},
                      .retry_held = false},
                     out);
}

int file_open_with_backup(const std::string& path, const std::string& backup_path, const RetryPolicy& retry,
                          bool shared, FileAccess access, platform::File& out) {
  platform::File data;
  int r = shared ? file_open_shared_read(path, retry.tries, access, data)
                 : file_open_exclusive_retry(path, retry, data);
  if (r != 0) return kFileFailed;

  // The backup is always a new file of our own, never one found in its place.
  // One that stays makes the create below fail.
  (void)platform::remove_file(backup_path);
  platform::File backup;
  if (open_update(backup_path,
                  {.share = platform::Share::U,
                   .disp = platform::Disposition::CreateNew,
                   .retry = {.tries = 1, .wait_seconds = 0},
                   .retry_held = true},
                  backup) != 0)
    return kFileFailed;

  if (copy_to_backup(data, backup) != 0) {
    FileErr why = last_error;
    backup.close();
    // The next open replaces a backup left here.
    (void)platform::remove_file(backup_path);
    last_error = why;
    return kFileFailed;
  }
  backup.close();
  Err e = data.seek(0);
  if (e != Err::None) {
    const int code = fail_io(IoOp::Seek, path, e);
    (void)platform::remove_file(backup_path);
    return code;
  }
  out = std::move(data);
  return 0;
}

int file_write_all(platform::File& file, const void* data, std::size_t len) {
  Err e = file.write_all(data, len);
  return e == Err::None ? 0 : fail_io(IoOp::Write, file.path(), e);
}

long file_read(platform::File& file, void* buf, std::size_t len) {
  long n = file.read(buf, len);
  if (n < 0) last_error = FileErr::None;
  return n;
}

FileCopy file_copy_rest(platform::File& from, platform::File& to, std::vector<char>& buf, std::int64_t* copied,
                        std::uint32_t* crc) {
  return file_copy_some(from, to, buf, -1, {.copied = copied, .crc = crc});
}

FileCopy file_copy_some(platform::File& from, platform::File& to, std::vector<char>& buf, std::int64_t limit,
                        CopyReport report) {
  std::int64_t total = 0;
  while (limit < 0 || total < limit) {
    std::size_t want = buf.size();
    if (limit >= 0 && static_cast<std::uint64_t>(limit - total) < want) want = static_cast<std::size_t>(limit - total);
    const long n = file_read(from, buf.data(), want);
    if (n < 0) return FileCopy::ReadFailed;
    if (n == 0) break;
    if (file_write_all(to, buf.data(), static_cast<std::size_t>(n)) != 0) return FileCopy::WriteFailed;
    if (report.crc != nullptr) *report.crc = crc32c(*report.crc, buf.data(), static_cast<std::size_t>(n));
    total += n;
  }
  if (report.copied != nullptr) *report.copied = total;
  return FileCopy::Done;
}

}  // namespace tlv
