#include "store/data_store.h"

#include <new>
#include <string>

#include "platform/platform.h"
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

// An update open that failed: busy, a directory in the file's place, or
// the caller's own code.
int update_open_code(FileErr e, int other) {
  if (e == FileErr::Busy) return -114;
  if (e == FileErr::NotAFile) return kStoreNotAFile;
  return other;
}

void remove_backup(const std::string& path) {
  if (!path.empty()) platform::remove_file(path);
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
    entries_.push_back(Entry{std::move(file)});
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
  if (e.created && e.file->handle().is_open()) platform::remove_held(e.file->handle());
  e.created = false;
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

int DataStore::paths_for(const DataObject& object, DataFile& file, bool with_backup) {
  std::string relative;
  if (int rc = object.path(relative); rc != 0) return rc;
  try {
    file.set_data_path(app_data_path(relative));
    if (with_backup) file.set_backup_path(app_temp_file_name(relative));
  } catch (const std::bad_alloc&) {
    return -10;
  }
  return 0;
}

int DataStore::parse(DataFile& file, const char* id_text) {
  return read_data_file(file, id_text ? std::string_view(id_text) : std::string_view());
}

int DataStore::read_only_open(DataObject& object, DataFile& file, const char* id_text) {
  if (int rc = paths_for(object, file, false); rc != 0) return rc;
  platform::File handle;
  if (file_open_read_retry(file.data_path(), tries_, wait_seconds_, share_, handle) != 0) {
    return read_open_code(file_last_error());
  }
  file.set_handle(std::move(handle));
  return parse(file, id_text);
}

int DataStore::update_open(DataObject& object, UpdateMode mode, DataFile*& out) {
  if (int rc = paths_for(object, *out, true); rc != 0) return rc;
  DataFile& file = *out;
  bool existed = platform::exists(file.data_path());
  if (mode == UpdateMode::MustExist && !existed) {
    file.set_backup_path("");
    return -110;
  }
  platform::File handle;
  if (file_open_with_backup(file.data_path(), file.backup_path(), tries_, wait_seconds_, share_,
                            FileAccess::ReadWrite, handle) != 0) {
    FileErr why = file_last_error();
    file.set_backup_path("");  // none was left behind
    // The open may have created the file before its backup failed.
    if (!existed && file_size(file.data_path()) == 0) platform::remove_file(file.data_path());
    return update_open_code(why, -101);
  }
  // Only a file that was not there and is still empty is ours to remove.
  entries_[static_cast<std::size_t>(object.store_slot())].created = !existed && handle.size() == 0;
  file.set_handle(std::move(handle));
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
  int rc = 0;
  if (roll_back && error_ != 0) rc = restore(e);
  e.file->handle().close();
  // A failed restore keeps the backup: it is the only copy of the old content.
  if (rc == 0) remove_backup(e.file->backup_path());
  e.file.reset();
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

namespace {

// Copies the backup's bytes over `target` from offset 0 and cuts it there.
int write_back(const std::string& backup_path, platform::File& target, std::vector<char>& buf) {
  platform::File backup;
  if (platform::open_file(backup_path, platform::Share::R, platform::Disposition::OpenExisting, backup) !=
      platform::Err::None) {
    return -57;
  }
  if (target.seek(0) != platform::Err::None) return -103;
  std::int64_t total = 0;
  switch (file_copy_rest(backup, target, buf, &total)) {
    case FileCopy::ReadFailed: return -101;
    case FileCopy::WriteFailed: return -104;
    case FileCopy::Done: break;
  }
  if (target.truncate(total) != platform::Err::None) return -109;
  return 0;
}

}  // namespace

int DataStore::restore(Entry& e) {
  if (e.removed) return restore_removed(e);
  DataFile& file = *e.file;
  if (file.backup_path().empty()) return 0;  // nothing was taken: nothing to undo
  if (!file.handle().is_open()) return -55;
  if (e.created) return platform::remove_held(file.handle()) == platform::Err::None ? 0 : -108;
  if (int rc = ensure_buffer(); rc != 0) return rc;
  return write_back(file.backup_path(), file.handle(), buffer_);
}

int DataStore::restore_removed(Entry& e) {
  DataFile& file = *e.file;
  if (file.backup_path().empty()) return 0;
  if (int rc = ensure_buffer(); rc != 0) return rc;
  // The file comes back in place, held while it is written.
  platform::File target;
  if (file_open_exclusive_retry(file.data_path(), tries_, wait_seconds_, target) != 0) {
    return update_open_code(file_last_error(), -101);
  }
  return write_back(file.backup_path(), target, buffer_);
}

// ---- Copy-mode removal ---------------------------------------------------------

int DataStore::removal(DataObject& object, bool whole_directory) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = new_entry(object, file); rc != 0) return rc;
  if (int rc = paths_for(object, *file, true); rc != 0) {
    drop_entry(object);
    return rc;
  }
  std::string directory = path_dir_part(file->data_path());
  Entry& e = entries_[static_cast<std::size_t>(object.store_slot())];
  if (platform::exists(file->data_path())) {
    // Held from the copy to the removal: a file another process holds is
    // reported busy and never removed under it.
    platform::File handle;
    if (file_open_with_backup(file->data_path(), file->backup_path(), tries_, wait_seconds_, false,
                              FileAccess::ReadWrite, handle) != 0) {
      FileErr why = file_last_error();
      file->set_backup_path("");
      drop_entry(object);
      return update_open_code(why, -102);
    }
    file->set_handle(std::move(handle));
    if (platform::remove_held(file->handle()) != platform::Err::None) {
      drop_entry(object);
      return -108;
    }
    e.removed = true;
    file->handle().close();
  } else {
    file->set_backup_path("");  // nothing to keep
  }
  if (whole_directory && !directory.empty() && file_remove_tree(directory) != 0) return -108;
  return 0;
}

int DataStore::remove_file(DataObject& object) { return fail(removal(object, false)); }

}  // namespace tlv
