#include "store/data_store.h"

#include <new>
#include <string>

#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_object.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"
#include "store/trace_log.h"

namespace tlv {

namespace {

constexpr std::size_t kIoBufferSize = 8192;

// Tells this store's attachments from those of every other store of the
// process; never 0, which marks a detached object.
int next_store_token() {
  static int counter = 0;
  if (++counter <= 0) counter = 1;
  return counter;
}

int read_open_code(FileErr e) {
  switch (e) {
    case FileErr::NotFound: return -110;
    case FileErr::Busy: return -114;
    case FileErr::NotAFile: return kStoreNotAFile;
    default: return -101;
  }
}

}  // namespace

DataStore::DataStore() : token_(next_store_token()) {}

DataStore::~DataStore() {
  if (int rc = close_all_files(); rc != 0) {
    // Nobody is left to receive the code; the backup kept is the old content.
    trace_log("data store: restore failed (%d), backup kept\n", rc);
  }
}

std::unique_ptr<DataFile> DataStore::make_file(DataObject&) {
  return std::unique_ptr<DataFile>(new (std::nothrow) DataFile());
}

int DataStore::ensure_buffer() {
  if (!buffer_.empty()) return 0;
  try {
    buffer_.resize(kIoBufferSize);
  } catch (const std::bad_alloc&) {
    return -10;
  }
  return 0;
}

// ---- Attachment and lookup ------------------------------------------------

bool DataStore::entry_open(int index) const {
  if (index < 0 || index >= entry_count()) return false;
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  return e.file && e.file->handle().is_open();
}

int DataStore::open_count() const {
  int n = 0;
  for (const Entry& e : entries_) n += e.file ? 1 : 0;
  return n;
}

int DataStore::file_index(const DataObject& object) const {
  int index = object.store_slot();
  if (index < 0 || object.store_token() != token_) return -121;
  if (index >= entry_count() || !entries_[static_cast<std::size_t>(index)].file) return -55;
  return index;
}

int DataStore::file_of(const DataObject& object, DataFile*& out) {
  out = nullptr;
  int index = file_index(object);
  if (index < 0) return index;
  out = entries_[static_cast<std::size_t>(index)].file.get();
  return index;
}

DataFile* DataStore::entry_file(int index) {
  if (index < 0 || index >= entry_count()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].file.get();
}

int DataStore::join_open(DataObject& object) {
  if (object.store_token() == token_ && object.store_slot() >= 0 && entry_open(object.store_slot())) return -73;
  std::string relative;
  if (object.path(relative) != 0) return -55;
  for (int i = 0; i < entry_count(); ++i) {
    const Entry& e = entries_[static_cast<std::size_t>(i)];
    // Held for update: backed up, or created here. A removed file is not held.
    const bool updating = e.backup.is_open() || e.created;
    if (!entry_open(i) || e.removed || !updating || e.relative != relative) continue;
    object.detach();
    if (int rc = object.attach(i, token_); rc != 0) return rc;
    return i;
  }
  return -55;
}

int DataStore::record_count(const DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return file->record_count();
}

int DataStore::new_entry(DataObject& object, DataFile*& out) {
  out = nullptr;
  if (object.store_token() == token_ && object.store_slot() >= 0) {
    if (entry_open(object.store_slot())) return -73;
    // Attached to an entry whose file is no longer held (read without a
    // file, or removed): the object moves to a new entry.
    object.detach();
  }
  std::unique_ptr<DataFile> file = make_file(object);
  if (!file) return -10;
  try {
    entries_.emplace_back();
    entries_.back().file = std::move(file);
  } catch (const std::bad_alloc&) {
    return -10;
  }
  int rc = object.attach(entry_count() - 1, token_);
  out = entries_.back().file.get();
  return rc;
}

void DataStore::drop_entry(DataObject& object) {
  int index = file_index(object);
  object.detach();
  if (index < 0) return;
  Entry& e = entries_[static_cast<std::size_t>(index)];
  // An open that failed wrote nothing; only a file it created is undone.
  if (e.created) undo_created(e);
  close_file(index, false);
}

int DataStore::open_failed(DataObject& object, int code) {
  drop_entry(object);
  if (open_count() > 0) error_ = code;
  return code;
}

int DataStore::fail(int code) {
  if (code != 0) error_ = code;
  return code;
}

// A failure before anything was written to a store's first and only file
// leaves nothing to undo.
int DataStore::fail_unless_only_first(const DataObject& object, int code) {
  if (code == 0) return 0;
  if (file_index(object) != 0 || open_count() > 1) error_ = code;
  return code;
}

// ---- Opens ------------------------------------------------------------------

DataStore::Entry& DataStore::entry_of(const DataObject& object) {
  return entries_[static_cast<std::size_t>(object.store_slot())];
}

int DataStore::paths_for(const DataObject& object, DataFile& file) {
  std::string relative;
  if (int rc = object.path(relative); rc != 0) return rc;
  return no_throw([&] {
    file.set_data_path(app_data_path(relative));
    entry_of(object).relative = std::move(relative);
    return 0;
  });
}

int DataStore::parse(DataFile& file, const char* id_text) {
  return read_data_file(file, id_text ? std::string_view(id_text) : std::string_view());
}

bool DataStore::removed_here(const std::string& data_path) const {
  for (const Entry& e : entries_) {
    if (e.file && e.removed && e.backup.is_open() && e.file->data_path() == data_path) return true;
  }
  return false;
}

namespace {

// A file that a dead store left behind is repaired at most this often per open.
constexpr int kMaxRecoveries = 3;

// Opens an existing file for update, trying while it is held (sleeping
// after every failed try) unless told to fail at once: 0, 1 when it is
// missing, -114 held, -101 otherwise.
int open_existing(const std::string& path, platform::Share share, int tries, int wait_seconds, bool retry,
                  platform::File& out) {
  for (int i = 1;; ++i) {
    platform::Err e = platform::open_file(path, share, platform::Disposition::OpenExisting, out);
    if (e == platform::Err::None) return 0;
    if (e == platform::Err::NotFound || e == platform::Err::PathNotFound) return 1;
    if (e == platform::Err::NotAFile) return kStoreNotAFile;
    if (e != platform::Err::Busy && e != platform::Err::Denied) return -101;
    if (!retry) return -114;
    platform::sleep_seconds(wait_seconds);
    if (i >= tries) return -114;
  }
}

bool taken(platform::Err e) {
  return e == platform::Err::Exists || e == platform::Err::Busy || e == platform::Err::Denied;
}

}  // namespace

int DataStore::recover(DataFile& file, const Entry& entry) {
  int rc = recover_from_backup(backup_path_of(entry.relative), file.data_path(), entry.relative, tries_,
                               wait_seconds_, buffer_);
  return rc == 1 ? -114 : rc;
}

int DataStore::read_only_open(DataObject& object, DataFile& file, const char* id_text) {
  if (int rc = paths_for(object, file); rc != 0) return rc;
  Entry& entry = entry_of(object);
  const bool ours = removed_here(file.data_path());
  int recoveries = 0;
  for (int attempt = 1;; ++attempt) {
    platform::File handle;
    int rc = file_open_read_retry(file.data_path(), tries_, wait_seconds_, share_, handle);
    bool missing = rc != 0 && file_last_error() == FileErr::NotFound;
    if (rc != 0 && !missing) return read_open_code(file_last_error());
    BackupFound found = ours ? BackupFound::None : find_backup(backup_path_of(entry.relative));
    if (found == BackupFound::Orphaned && recoveries++ < kMaxRecoveries) {
      handle.close();
      if (int r = recover(file, entry); r != 0 && r != -114) return r;
      continue;
    }
    // A held backup beside a missing file: removed or created by a living
    // store that has not committed yet.
    if (found != BackupFound::None && missing) {
      if (attempt >= tries_) return -114;
      platform::sleep_seconds(wait_seconds_);
      continue;
    }
    if (missing) return -110;
    file.set_handle(std::move(handle));
    return parse(file, id_text);
  }
}

int DataStore::update_open(DataObject& object, UpdateMode mode, DataFile*& out) {
  DataFile& file = *out;
  if (int rc = paths_for(object, file); rc != 0) return rc;
  Entry& entry = entry_of(object);
  const platform::Share share = share_ ? platform::Share::Us : platform::Share::U;
  // A file this store removed is guarded by that removal's backup already.
  const bool ours = removed_here(file.data_path());
  const std::string backup = backup_path_of(entry.relative);
  int recoveries = 0;
  for (int attempt = 1;; ++attempt) {
    platform::File handle;
    int rc = open_existing(file.data_path(), share, tries_, wait_seconds_, !share_, handle);
    if (rc < 0) return rc;
    const bool missing = rc == 1;
    if (missing && mode == UpdateMode::MustExist && ours) return -110;
    BackupFound found = ours ? BackupFound::None : find_backup(backup);
    if (found == BackupFound::Orphaned && recoveries++ < kMaxRecoveries) {
      handle.close();
      if (int r = recover(file, entry); r != 0 && r != -114) return r;
      continue;
    }
    int step = 0;
    if (found != BackupFound::None) {
      step = -114;
    } else if (missing && mode == UpdateMode::MustExist) {
      return -110;
    } else if (!missing) {
      step = take_backup(entry, backup, handle);
    } else {
      step = create_file(entry, backup, ours, share, handle);
    }
    if (step == 0) {
      file.set_handle(std::move(handle));
      file.set_backup_path(entry.backup.is_open() ? backup : std::string());
      return 0;
    }
    if (step != -114) return step;
    // Another store is at work on the file: tried again like a held file.
    handle.close();
    if (share_) return -114;
    platform::sleep_seconds(wait_seconds_);
    if (attempt >= tries_) return -114;
  }
}

int DataStore::take_backup(Entry& entry, const std::string& backup, platform::File& data) {
  platform::Err e = entry.backup.create(backup, entry.relative, BackupOf::Existing, {});
  if (taken(e)) return -114;
  if (e == platform::Err::PathNotFound) return -11;
  if (e != platform::Err::None) return -101;
  if (entry.backup.fill_from(data, buffer_) != 0) {
    entry.backup.discard();
    return -102;
  }
  return 0;
}

int DataStore::create_file(Entry& entry, const std::string& backup, bool ours, platform::Share share,
                           platform::File& out) {
  const std::string path = entry.file->data_path();
  std::vector<std::string> dirs = missing_directories(path);
  // The backup comes first: it stands for the file until the file exists.
  if (!ours) {
    platform::Err e = entry.backup.create(backup, entry.relative, BackupOf::Created, dirs);
    if (taken(e)) return -114;
    if (e != platform::Err::None) return -101;
  }
  auto undo = [&](int code) {
    remove_made_directories(dirs);
    entry.backup.discard();
    return code;
  };
  for (const std::string& dir : dirs) {
    platform::Err e = platform::make_dir(dir);
    if (e != platform::Err::None && e != platform::Err::Exists) return undo(-101);
  }
  platform::Err e = platform::open_file(path, share, platform::Disposition::CreateNew, out);
  if (e != platform::Err::None) return undo(taken(e) ? -114 : -101);
  entry.created = true;
  entry.made_dirs = std::move(dirs);
  return 0;
}

int DataStore::open_read(DataObject& object) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  // The object answers from memory (a list holding its ids) through an empty entry.
  if (object.skip_file()) return 0;
  if (int rc = read_only_open(object, *file, nullptr); rc != 0) return open_failed(object, rc);
  return 0;
}

int DataStore::open_read_record(DataObject& object, int id) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = object.set_id(id); rc != 0) return open_failed(object, rc);
  if (int rc = object.prepare_read(*file); rc != 0) return open_failed(object, rc);
  if (int rc = read_only_open(object, *file, object.id_text()); rc != 0) return open_failed(object, rc);
  return 0;
}

int DataStore::open_update_or_create(DataObject& object) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = update_open(object, UpdateMode::Create, file); rc != 0) return open_failed(object, rc);
  int rc = parse(*file, nullptr);
  if (rc != 0 && rc != -110) return open_failed(object, rc);  // -110: an empty or new file
  return 0;
}

int DataStore::open_update_record(DataObject& object, int id) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = object.set_id(id); rc != 0) return open_failed(object, rc);
  if (int rc = update_open(object, UpdateMode::MustExist, file); rc != 0) return open_failed(object, rc);
  if (int rc = parse(*file, object.id_text()); rc != 0) return open_failed(object, rc);
  return 0;
}

int DataStore::open_update(DataObject& object, const char* id_text, bool parse_file) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = update_open(object, UpdateMode::MustExist, file); rc != 0) return open_failed(object, rc);
  if (parse_file) {
    if (int rc = parse(*file, id_text); rc != 0) return open_failed(object, rc);
  }
  return 0;
}

int DataStore::open_update_unparsed(DataObject& object) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = update_open(object, UpdateMode::Create, file); rc != 0) return open_failed(object, rc);
  return 0;
}

int DataStore::open_update(DataObject& object, bool one_record) {
  if (one_record) return open_update_record(object, object.id());
  return open_update(object, nullptr, true);
}

// ---- Close and roll-back ----------------------------------------------------

int DataStore::close(DataObject& object) {
  int index = file_index(object);
  if (index < 0) return index;
  object.detach();
  return close_file(index, false);
}

int DataStore::close_file(int index, bool roll_back) {
  if (index < 0 || index >= entry_count()) return -55;
  Entry& e = entries_[static_cast<std::size_t>(index)];
  if (!e.file) return 0;
  int rc = roll_back && error_ != 0 ? restore(e) : 0;
  if (rc == 0) {
    // Committed or put back: the backup has done its work. It goes before
    // the file is let go, so nobody finds the file free beside a backup.
    rc = e.backup.discard();
  } else {
    // Left for the next open of the file, which finishes the restore.
    e.backup.abandon();
  }
  e.file->handle().close();
  e.file.reset();
  e.backup = HeldBackup();
  if (index == entry_count() - 1) entries_.pop_back();
  return rc;
}

int DataStore::close_all_files() {
  int first_failure = 0;
  // The last opened first: a file removed and then created again in this
  // store is undone in that order.
  for (int i = entry_count() - 1; i >= 0; --i) {
    int rc = close_file(i, true);
    if (first_failure == 0) first_failure = rc;
  }
  entries_.clear();
  error_ = 0;
  return first_failure;
}

int DataStore::undo_created(Entry& e) {
  platform::File& handle = e.file->handle();
  if (!handle.is_open()) return -55;
  int rc = 0;
  if (platform::remove_held(handle) != platform::Err::None) {
    // Another handle reads it: at least none of the uncommitted bytes stay.
    handle.truncate(0);
    rc = -108;
  }
  int dirs = remove_made_directories(e.made_dirs);
  e.created = false;
  return rc != 0 ? rc : dirs;
}

int DataStore::restore(Entry& e) {
  if (e.removed) return restore_removed(e);
  if (int rc = ensure_buffer(); rc != 0) return rc;
  if (e.created) return undo_created(e);
  DataFile& file = *e.file;
  if (!e.backup.is_open()) return 0;  // nothing was taken: nothing to undo
  if (!file.handle().is_open()) return -55;
  return e.backup.write_back(file.handle(), buffer_);
}

int DataStore::restore_removed(Entry& e) {
  if (!e.backup.is_open()) return 0;
  if (int rc = ensure_buffer(); rc != 0) return rc;
  const std::string& path = e.file->data_path();
  // The file comes back only where nothing stands: while this store holds
  // the backup, nobody else may create it, and a file found there is one
  // another store is about to give up again.
  platform::File target;
  for (int i = 1;; ++i) {
    platform::Err err = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, target);
    if (err == platform::Err::PathNotFound) {
      if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return -101;
      err = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, target);
    }
    if (err == platform::Err::None) break;
    if (err == platform::Err::NotAFile) return kStoreNotAFile;
    if (!taken(err)) return -101;
    if (i >= tries_) return -114;
    platform::sleep_seconds(wait_seconds_);
  }
  return e.backup.write_back(target, buffer_);
}

// ---- Copy-mode removal ---------------------------------------------------------

int DataStore::removal(DataObject& object, bool whole_directory) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = paths_for(object, *file); rc != 0) {
    drop_entry(object);
    return rc;
  }
  int rc = remove_held_file(entry_of(object));
  if (rc != 0) {
    drop_entry(object);
    return rc;
  }
  std::string directory = path_dir_part(file->data_path());
  if (whole_directory && !directory.empty() && file_remove_tree(directory) != 0) return -108;
  return 0;
}

int DataStore::remove_held_file(Entry& entry) {
  DataFile& file = *entry.file;
  const bool ours = removed_here(file.data_path());
  const std::string backup = backup_path_of(entry.relative);
  int recoveries = 0;
  for (int attempt = 1;; ++attempt) {
    // Held from the copy to the removal: a file another process holds is
    // reported busy and never removed under it.
    platform::File handle;
    int rc = open_existing(file.data_path(), platform::Share::U, tries_, wait_seconds_, true, handle);
    if (rc < 0) return rc == -114 || rc == kStoreNotAFile ? rc : -102;
    BackupFound found = ours ? BackupFound::None : find_backup(backup);
    if (found == BackupFound::Orphaned && recoveries++ < kMaxRecoveries) {
      handle.close();
      if (int r = recover(file, entry); r != 0 && r != -114) return r;
      continue;
    }
    int step = found != BackupFound::None ? -114 : 0;
    if (step == 0 && rc == 1) return 0;  // nothing to keep
    if (step == 0) step = take_backup(entry, backup, handle);
    if (step == 0) {
      if (platform::remove_held(handle) != platform::Err::None) {
        entry.backup.discard();
        return -108;
      }
      entry.removed = true;
      file.set_backup_path(backup);
      return 0;
    }
    if (step != -114) return step;
    handle.close();
    platform::sleep_seconds(wait_seconds_);
    if (attempt >= tries_) return -114;
  }
}

int DataStore::remove_file(DataObject& object) { return fail(removal(object, false)); }

}  // namespace tlv
