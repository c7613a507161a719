#include "store/data_store.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_object.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/io_failure.h"
#include "store/journal.h"
#include "store/sjis.h"
#include "store/trace_log.h"

namespace tlv {

namespace {

// Large enough that the backup copy of a big file takes few calls.
constexpr std::size_t kIoBufferSize = 64 * 1024;

// I/O buffers of stores that have closed, for the next store to take: a
// request makes a store for nearly every file it reads, and each would
// otherwise allocate and clear 64 KB on its first open.
std::vector<std::vector<char>>& spare_buffers() {
  static std::vector<std::vector<char>> spare;
  return spare;
}

// Tells this store's attachments from those of every other store of the
// process; never 0, which marks a detached object.
int next_store_token() {
  static int counter = 0;
  if (++counter <= 0) counter = 1;
  return counter;
}

// One read-only open of a file: 0, 1 when it is missing (or a directory on
// its way), kBusy held, kStoreNotAFile, kOpenFailed otherwise (a denied
// permission too: waiting never grants it).
int open_for_reading(const std::string& path, bool share_write, platform::File& out) {
  const platform::Share share = share_write ? platform::Share::Rw : platform::Share::R;
  platform::Err e = platform::open_file(path, share, platform::Disposition::OpenIfThere, out);
  if (e == platform::Err::None) return 0;
  if (e == platform::Err::NotFound || e == platform::Err::PathNotFound) return 1;
  if (e == platform::Err::NotAFile) return kStoreNotAFile;
  return e == platform::Err::Busy ? kBusy : io_failure(IoOp::Open, path, kOpenFailed);
}

// Adds dir to the directories to sync, once.
void add_dir(std::vector<std::string>& dirs, const std::string& dir) {
  if (dir.empty()) return;
  for (const std::string& d : dirs) {
    if (d == dir) return;
  }
  dirs.push_back(dir);
}

// A directory that went with the change (a removed tree) is synced through
// the nearest one left on its way, which holds its name.
int sync_each(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    platform::Err e = sync_directory(dir);
    for (std::string up = dir; e == platform::Err::NotFound || e == platform::Err::PathNotFound;) {
      up = path_dir_part(up);
      if (up.empty()) return io_failure(IoOp::Sync, dir, kWriteFailed);
      e = sync_directory(up);
    }
    if (e != platform::Err::None) return io_failure(IoOp::Sync, dir, kWriteFailed);
  }
  return 0;
}

}  // namespace

DataStore::DataStore() : token_(next_store_token()) {}

#ifdef TLV_ABORT_ON_UNCOMMITTED
bool uncommitted_stores_abort() { return true; }
#else
bool uncommitted_stores_abort() { return false; }
#endif

void DataStore::report_uncommitted() const {
  if (error_ != 0) return;  // marked failed: put back, as the operation answered
  const std::vector<int> updates = update_entries();
  if (updates.size() < 2) return;
  std::string files;
  no_throw([&] {
    for (int i : updates) files += " " + entries_[static_cast<std::size_t>(i)].relative;
    return 0;
  });
  if (uncommitted_stores_abort()) {
    platform::stderr_write("data store destroyed holding uncommitted changes of:" + files + "\n");
    std::abort();
  }
  trace_log("data store: destroyed holding uncommitted changes of:%s; committed now\n", files.c_str());
}

DataStore::~DataStore() {
  report_uncommitted();
  if (int rc = close_all_files(); rc != 0) {
    // Nobody is left to receive the code; the backup kept is the old content.
    trace_log("data store: restore failed (%d), backup kept\n", rc);
  }
  if (buffer_.size() == kIoBufferSize) {
    no_throw([&] {
      spare_buffers().push_back(std::move(buffer_));
      return 0;
    });
  }
}

std::unique_ptr<DataFile> DataStore::make_file(DataObject&) {
  return std::unique_ptr<DataFile>(new (std::nothrow) DataFile());
}

int DataStore::ensure_buffer() {
  if (!buffer_.empty()) return 0;
  if (std::vector<std::vector<char>>& spare = spare_buffers(); !spare.empty()) {
    buffer_ = std::move(spare.back());
    spare.pop_back();
    return 0;
  }
  try {
    buffer_.resize(kIoBufferSize);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int DataStore::before_write(DataFile& file, std::int64_t from) {
  for (Entry& e : entries_) {
    if (e.file.get() != &file) continue;
    platform::File& handle = file.handle();
    // Held writes are saved at the commit; a file this store created goes
    // whole with a roll-back.
    if (!e.backup.is_open() || e.removed || e.created || handle.holding_writes()) return 0;
    return save_before_write(e, handle, from);
  }
  return 0;
}

int DataStore::save_before_write(Entry& e, platform::File& handle, std::int64_t from) {
  if (e.saved_from < 0) {
    // Nothing was written yet: its length now is its old length.
    e.old_length = handle.size();
    if (e.old_length < 0) return io_failure(IoOp::Seek, handle.path(), kBackupCopyFailed);
  } else if (from >= e.saved_from) {
    return 0;  // saved already
  }
  const std::int64_t end = e.saved_from < 0 ? e.old_length : e.saved_from;
  from = std::clamp<std::int64_t>(from, 0, end);
  if (int rc = ensure_buffer(); rc != 0) return rc;
  if (!journal_.is_open()) return kBackupCopyFailed;
  int rc = journal_.add_existing(e.relative, handle, e.old_length, from, end, buffer_);
  if (rc == 0) rc = journal_.seal_group();
  if (rc != 0) return rc;
  e.saved_from = from;
  e.wrote = true;
  return 0;
}

// ---- Attachment and lookup ------------------------------------------------

bool DataStore::entry_open(int index) const {
  if (index < 0 || index >= entry_count()) return false;
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  return e.file && e.file->is_open();
}

int DataStore::open_count() const {
  int n = 0;
  for (const Entry& e : entries_) n += e.file ? 1 : 0;
  return n;
}

int DataStore::file_index(const DataObject& object) const {
  int index = object.store_slot();
  if (index < 0 || object.store_token() != token_) return kNotAttached;
  if (index >= entry_count() || !entries_[static_cast<std::size_t>(index)].file) return kNotOpenHere;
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
  if (object.store_token() == token_ && object.store_slot() >= 0 && entry_open(object.store_slot())) {
    return kAlreadyOpen;
  }
  std::string relative;
  if (object.path(relative) != 0) return kNotOpenHere;
  for (int i = 0; i < entry_count(); ++i) {
    const Entry& e = entries_[static_cast<std::size_t>(i)];
    // Held for update: backed up, or created here. A removed file is not held.
    const bool updating = e.backup.is_open() || e.created;
    if (!entry_open(i) || e.removed || !updating || e.relative != relative) continue;
    object.detach();
    if (int rc = object.attach(i, token_); rc != 0) return rc;
    Entry& joined = entries_[static_cast<std::size_t>(i)];
    joined.deferred = false;
    // The second part may read any record.
    if (int rc = read_entry_unread(joined); rc != 0) {
      object.detach();
      return rc;
    }
    return i;
  }
  return kNotOpenHere;
}

int DataStore::record_count(const DataObject& object) {
  DataFile* file = nullptr;
  if (int rc = file_of(object, file); rc < 0) return rc;
  return file->record_count();
}

int DataStore::new_entry(DataObject& object, DataFile*& out) {
  out = nullptr;
  if (object.store_token() == token_ && object.store_slot() >= 0) {
    if (entry_open(object.store_slot())) return kAlreadyOpen;
    // Attached to an entry whose file is no longer held (read without a
    // file, or removed): the object moves to a new entry.
    object.detach();
  }
  std::unique_ptr<DataFile> file = make_file(object);
  if (!file) return kNoMemory;
  file->set_guard(this);
  try {
    entries_.emplace_back();
    entries_.back().file = std::move(file);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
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
  // Taken up again, the file is part of this store's change as before.
  if (e.adopted) {
    e.deferred = true;
    return;
  }
  // An open that failed wrote nothing; only a file it created is undone. A
  // file or backup that cannot go is emptied and spoiled: it restores nothing.
  if (e.created) (void)undo_created(e);
  (void)close_file(index, false);
  settle_transaction();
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

DataStore::Entry& DataStore::entry_of(const DataObject& object) { return entry_at(object.store_slot()); }

DataStore::Entry& DataStore::entry_at(int index) { return entries_[static_cast<std::size_t>(index)]; }

int DataStore::paths_for(const DataObject& object, DataFile& file) {
  std::string relative;
  if (int rc = object.path(relative); rc != 0) return rc;
  return no_throw([&] {
    file.set_data_path(app_data_path(relative));
    entry_of(object).relative = std::move(relative);
    return 0;
  });
}

int DataStore::parse(DataFile& file, const char* id_text, FieldReading fields) {
  return read_data_file(file, id_text ? std::string_view(id_text) : std::string_view(), fields);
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

// One try of an open that is not the open's answer: tried again at once (a
// dead store's file was repaired), or after a wait (another store is at
// work on the file).
constexpr int kTryAgainNow = 1;
constexpr int kTryAfterWait = 2;
// A store that must give way tries once.
constexpr RetryPolicy kOneTry{.tries = 1, .wait_seconds = 0};

// Busy from a step of a try: another store is at work on the file.
int wait_when_busy(int rc) { return rc == kBusy ? kTryAfterWait : rc; }

// What an update open found: the file there, missing, missing with a
// directory on its way, or created by the open.
constexpr int kOpenExisting = 0;
constexpr int kOpenMissing = 1;
constexpr int kOpenNoDirectory = 2;
constexpr int kOpenCreated = 3;

// One open of an existing file for update: kOpenExisting, kOpenMissing,
// kOpenNoDirectory, kStoreNotAFile, kBusy held, kOpenFailed otherwise
// (denied too).
int open_existing(const std::string& path, platform::Share share, platform::File& out) {
  platform::Err e = platform::open_file(path, share, platform::Disposition::OpenExisting, out);
  if (e == platform::Err::None) return kOpenExisting;
  if (e == platform::Err::NotFound) return kOpenMissing;
  if (e == platform::Err::PathNotFound) return kOpenNoDirectory;
  if (e == platform::Err::NotAFile) return kStoreNotAFile;
  return e == platform::Err::Busy ? kBusy : io_failure(IoOp::Open, path, kOpenFailed);
}

// Times a file's directories are made again when another store removed one
// of them meanwhile.
constexpr int kDirectoryTries = 8;

// Another store has the name; a denied permission is no such thing.
bool taken(platform::Err e) { return e == platform::Err::Exists || e == platform::Err::Busy; }

// This file system dropped the mark of a new file: the file, empty and held,
// goes again, and files are created with backup records from now on. 0, or
// kOpenFailed when it cannot be removed.
int drop_unmarked(platform::File& created) {
  created_files_unmarked();
  if (platform::remove_held(created) != platform::Err::None) {
    return io_failure(IoOp::Remove, created.path(), kOpenFailed);
  }
  created.close();
  return 0;
}

}  // namespace

int DataStore::recover_marked(DataFile& file, platform::File& handle, bool* unsettled) {
  handle.close();
  int rc = recover_created(file.data_path(), buffer_, RecordTransaction{txn_id_, journal_.path()});
  if (rc == 2 && unsettled != nullptr) *unsettled = true;
  return rc == 1 || rc == 2 ? kBusy : rc;
}

int DataStore::recover(DataFile& file, const Entry& entry) {
  int rc = recover_from_backup({.backup_path = backup_path_of(entry.relative),
                                .data_path = file.data_path(),
                                .relative = entry.relative,
                                .retry = must_give_way(entry) ? kOneTry : retry_,
                                .mine = RecordTransaction{txn_id_, journal_.path()}},
                               buffer_);
  if (rc == kBusy && must_give_way(entry)) return gave_way();
  return rc == 1 ? kBusy : rc;
}

template <typename Try>
int DataStore::run_tries(const Entry& entry, bool update, LastTry last, platform::File& handle, Try&& one_try) {
  auto attempt = [&] {
    int rc = kTryAgainNow;
    while (rc == kTryAgainNow) {
      handle.close();
      rc = one_try();
    }
    return rc == kTryAfterWait ? kBusy : rc;
  };
  const bool yields = must_give_way(entry);
  if (!yields && !(update && share_)) return retry_while_busy(retry_, attempt, last);
  const int rc = attempt();
  return rc == kBusy && yields ? gave_way() : rc;
}

int DataStore::read_only_open(DataObject& object, DataFile& file, const char* id_text) {
  if (int rc = paths_for(object, file); rc != 0) return rc;
  Entry& entry = entry_of(object);
  if (adopt_deferred(entry)) return parse(file, id_text);
  const bool ours = removed_here(file.data_path());
  ReadTries tries;
  platform::File handle;
  const int rc =
      run_tries(entry, false, LastTry::Answers, handle, [&] { return read_try(entry, ours, tries, handle); });
  if (rc != 0) return rc;
  file.set_handle(std::move(handle));
  return parse(file, id_text, FieldReading::Scanned);
}

int DataStore::read_try(Entry& entry, bool ours, ReadTries& tries, platform::File& handle) {
  DataFile& file = *entry.file;
  const int rc = open_for_reading(file.data_path(), share_, handle);
  if (rc < 0) return rc;
  const bool missing = rc == 1;
  if (!missing && handle.pending() && !tries.creator_lives && tries.recoveries < kMaxRecoveries) {
    bool unsettled = false;
    const int r = recover_marked(file, handle, &unsettled);
    // A creation this account cannot settle may guard uncommitted bytes.
    if (unsettled) return kTryAfterWait;
    ++tries.recoveries;
    if (r == kBusy) {
      tries.creator_lives = true;
    } else if (r != 0) {
      return r;
    }
    return kTryAgainNow;
  }
  const BackupFound found =
      ours || no_backups_now() ? BackupFound::None : find_backup(backup_path_of(entry.relative));
  if (found == BackupFound::Orphaned && tries.recoveries++ < kMaxRecoveries) {
    handle.close();
    const int r = recover(file, entry);
    if (r != 0 && r != kBusy) return r;
    tries.unrecovered = r != 0;
    return kTryAgainNow;
  }
  // Busy: a held backup beside a missing file (removed or created by a
  // living store that has not committed yet); a backup that could not be
  // looked at, or a dead store's that no recovery could settle (its file
  // held): either may guard uncommitted bytes. (A committed transaction's
  // record left for its last holder guards nothing.)
  if (found == BackupFound::Unknown || (found == BackupFound::Orphaned && tries.unrecovered) ||
      (found != BackupFound::None && missing)) {
    return kTryAfterWait;
  }
  return missing ? kMissing : 0;
}

int DataStore::update_open(DataObject& object, UpdateMode mode, DataFile*& out, WholeRead* whole) {
  DataFile& file = *out;
  if (int rc = paths_for(object, file); rc != 0) return rc;
  Entry& entry = entry_of(object);
  if (adopt_deferred(entry)) return 0;
  const platform::Share share = share_ ? platform::Share::Us : platform::Share::U;
  // A file this store removed is guarded by that removal's backup already.
  const UpdatePlan plan{mode, share, removed_here(file.data_path()), backup_path_of(entry.relative), whole};
  int recoveries = 0;
  platform::File handle;
  // Another store at work on the file is waited for like a held file.
  const int rc =
      run_tries(entry, true, LastTry::Sleeps, handle, [&] { return update_try(entry, plan, recoveries, handle); });
  if (rc != 0) return rc;
  file.set_handle(std::move(handle));
  file.set_backup_path(entry.backup.is_open() ? plan.backup : std::string());
  // The change reaches the file only at the commit, after the journal that
  // can take it back; one others read meanwhile (shared) is written in
  // place, each write saved first.
  if (!share_ && file.handle().hold_writes() != platform::Err::None) {
    return io_failure(IoOp::Write, file.data_path(), kOpenFailed);
  }
  return 0;
}

int DataStore::update_try(Entry& entry, const UpdatePlan& plan, int& recoveries, platform::File& handle) {
  const int opened = open_for_update(entry, plan, handle);
  // (kOpenNoDirectory from create_first: no file can be there either.)
  if (opened < 0) return opened;
  if (opened == kOpenExisting && handle.pending()) {
    // A dead store's unfinished creation (or a living one's, held after all).
    const int settled = settle_marked(*entry.file, handle, recoveries);
    return settled == 0 ? kTryAgainNow : wait_when_busy(settled);
  }
  const bool missing = opened == kOpenMissing || opened == kOpenNoDirectory;
  if (missing && plan.mode == UpdateMode::MustExist && plan.ours) return kMissing;
  BackupFound found = BackupFound::None;
  if (int rc = backup_for_update(entry, plan, opened == kOpenExisting, handle, found); rc != 0) {
    return wait_when_busy(rc);
  }
  if (found != BackupFound::None) return meet_backup(entry, opened == kOpenCreated, found, handle, recoveries);
  if (!missing) return 0;
  if (plan.mode == UpdateMode::MustExist) return kMissing;
  return wait_when_busy(create_file(entry, plan, opened == kOpenNoDirectory, handle));
}

int DataStore::open_for_update(Entry& entry, const UpdatePlan& plan, platform::File& handle) {
  // Where marks are kept a file that may be created is created right away:
  // one call when it is new, one refused call when it is there.
  if (plan.mode == UpdateMode::Create && created_files_marked()) {
    const int rc = create_first(entry, plan.share, handle);
    // kBusy: another open found the file this one made and locked it first.
    // It is there and held, which the open below waits for as for any file.
    if (rc != kOpenMissing && rc != kBusy) return rc;
  }
  return open_existing(entry.file->data_path(), plan.share, handle);
}

int DataStore::settle_marked(DataFile& file, platform::File& handle, int& recoveries) {
  bool unsettled = false;
  const int rc = recoveries < kMaxRecoveries ? recover_marked(file, handle, &unsettled) : kOpenFailed;
  if (!unsettled) ++recoveries;
  return rc;
}

int DataStore::backup_for_update(Entry& entry, const UpdatePlan& plan, bool exists, platform::File& handle,
                                 BackupFound& found) {
  // An existing file's backup is made new, which shows any backup already
  // there; a missing (or just created) file's backup is looked for.
  if (exists) return take_backup(entry, plan.backup, handle, found, plan.whole);
  if (!plan.ours && !no_backups_now()) found = find_backup(plan.backup);
  return 0;
}

int DataStore::meet_backup(Entry& entry, bool created, BackupFound found, platform::File& handle,
                           int& recoveries) {
  if (created) {
    // Another store removed the file and has not committed that (or died
    // doing it): the new file goes again. Left behind it would stand in
    // the way of that store's roll-back: the open fails.
    const platform::Err gone = platform::remove_held(handle);
    handle.close();
    entry.created = false;
    if (gone != platform::Err::None) return io_failure(IoOp::Remove, entry.file->data_path(), kOpenFailed);
  }
  if (found == BackupFound::Orphaned && recoveries++ < kMaxRecoveries) {
    handle.close();
    if (int r = recover(*entry.file, entry); r != 0 && r != kBusy) return r;
    return kTryAgainNow;
  }
  return kTryAfterWait;
}


int DataStore::create_first(Entry& entry, platform::Share share, platform::File& out) {
  platform::Err e = platform::open_file(entry.file->data_path(), share, platform::Disposition::CreatePending, out);
  if (e == platform::Err::Exists) return kOpenMissing;  // there: opened as it is
  if (e == platform::Err::PathNotFound) return kOpenNoDirectory;
  if (e == platform::Err::NotAFile) return kStoreNotAFile;
  if (e != platform::Err::None) return taken(e) ? kBusy : io_failure(IoOp::Open, entry.file->data_path(), kOpenFailed);
  entry.created = true;
  if (!out.pending()) {
    entry.created = false;
    return drop_unmarked(out) != 0 ? kOpenFailed : kOpenMissing;
  }
  take_up_marked_dirs(entry);
  return kOpenCreated;
}

void DataStore::take_up_marked_dirs(Entry& entry) {
  const std::string root = app_data_path("");
  std::vector<std::string>& made = entry.made_dirs;
  no_throw([&] {
    // A store's files often share directories: each is looked at once.
    const auto settled = [&](const std::string& dir) {
      return std::find(settled_dirs_.begin(), settled_dirs_.end(), dir) != settled_dirs_.end();
    };
    for (std::string dir = path_dir_part(entry.file->data_path());
         dir.size() > root.size() && dir.compare(0, root.size(), root) == 0; dir = path_dir_part(dir)) {
      const bool own = std::find(made.begin(), made.end(), dir) != made.end();
      if (!own && settled(dir)) break;
      if (!own && !platform::dir_pending(dir)) {
        settled_dirs_.push_back(dir);
        break;
      }
      if (!own) made.insert(made.begin(), dir);
      settled_dirs_.push_back(dir);
    }
    return 0;
  });
}

int DataStore::take_backup(Entry& entry, const std::string& backup, platform::File& data, BackupFound& found,
                           WholeRead* whole) {
  platform::Err e = make_record(entry, backup, BackupOf::Existing, {});
  if (e == platform::Err::Exists) {
    // Gone again meanwhile: the recovery finds nothing and the next try makes it.
    found = find_backup(backup);
    if (found == BackupFound::None) found = BackupFound::Orphaned;
    return 0;
  }
  if (taken(e)) return kBusy;
  if (e == platform::Err::PathNotFound) return kNoBackupDir;
  if (e != platform::Err::None) return io_failure(IoOp::Open, backup, kOpenFailed);
  int rc = 0;
  if (whole != nullptr) {
    // Read under the hold, beside the record: a file that cannot be read
    // is not opened.
    rc = no_throw([&] { return read_data_bytes(data, whole->bytes, whole->got) != 0 ? kBackupCopyFailed : 0; });
    if (rc != 0) whole->bytes.reset();
  }
  if (rc != 0) {
    (void)entry.backup.discard();  // one that cannot go is spoiled: it restores nothing
    return rc == kNoMemory ? kNoMemory : kBackupCopyFailed;
  }
  return 0;
}

int DataStore::parse_opened(DataFile& file, WholeRead& whole) {
  if (!whole.bytes) return parse(file, nullptr, FieldReading::OnUse);
  return read_data_file(file, std::move(whole.bytes), whole.got, FieldReading::OnUse);
}

int DataStore::create_file(Entry& entry, const UpdatePlan& plan, bool dirs_missing, platform::File& out) {
  const std::string& backup = plan.backup;
  const std::string path = entry.file->data_path();
  // The file and its directories carry the pending mark until the store
  // commits them; where marks are not kept, a backup record stands for the
  // file from before its creation.
  const bool marked = created_files_marked();
  std::vector<std::string> dirs;
  if (dirs_missing || !marked) dirs = missing_directories(path, dirs_missing);
  if (!plan.ours && !marked) {
    platform::Err e = make_record(entry, backup, BackupOf::Created, dirs);
    if (taken(e)) return kBusy;
    if (e != platform::Err::None) return io_failure(IoOp::Open, backup, kOpenFailed);
    if (entry.backup.make_durable() != 0) {
      // Nothing was created yet: a record that stays names a missing file
      // and goes with the next recovery.
      (void)entry.backup.discard();
        return kOpenFailed;
    }
  }
  // A directory that stays is marked (or named by the record) and goes with
  // the next recovery; a record that stays is spoiled.
  auto undo = [&](int code) {
    (void)remove_made_directories(dirs);
    if (entry.backup.is_open()) {
      (void)entry.backup.discard();
      }
    return code;
  };
  // Another store that removed its last file in a directory on the way
  // removes that directory too, maybe between two of these makes or between
  // the makes and the open: the path is looked at again, and what this
  // store made is still named for the clean-up.
  auto add_missing = [&] {
    for (const std::string& dir : missing_directories(path)) {
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    // Made from the top down.
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  };
  auto make_dirs = [&] {
    for (const std::string& dir : dirs) {
      platform::Err e = marked ? platform::make_pending_dir(dir) : platform::make_dir(dir);
      if (e != platform::Err::None && e != platform::Err::Exists) return e;
    }
    return platform::Err::None;
  };
  const platform::Disposition disp =
      marked ? platform::Disposition::CreatePending : platform::Disposition::CreateNewPublic;
  platform::Err e = platform::Err::PathNotFound;
  for (int attempt = 1; e == platform::Err::PathNotFound; ++attempt) {
    if (attempt > kDirectoryTries) return undo(kOpenFailed);
    if (attempt > 1) add_missing();
    e = make_dirs();
    if (e == platform::Err::PathNotFound) continue;
    if (e != platform::Err::None) return undo(io_failure(IoOp::Mkdir, path_dir_part(path), kOpenFailed));
    e = platform::open_file(path, plan.share, disp, out);
  }
  if (e != platform::Err::None) return undo(taken(e) ? kBusy : io_failure(IoOp::Open, path, kOpenFailed));
  entry.created = true;
  entry.made_dirs = std::move(dirs);
  if (marked && !out.pending()) {
    if (drop_unmarked(out) != 0) return kOpenFailed;
    entry.created = false;
    (void)remove_made_directories(entry.made_dirs);
    entry.made_dirs.clear();
    return kBusy;
  }
  if (marked) take_up_marked_dirs(entry);
  return 0;
}

void DataStore::changed_dirs(const Entry& e, std::vector<std::string>& dirs) {
  if (!e.created && !e.removed) return;
  no_throw([&] {
    // A created file's name, and those of the directories made for it.
    add_dir(dirs, path_dir_part(e.file->data_path()));
    for (const std::string& dir : e.made_dirs) {
      add_dir(dirs, dir);
      add_dir(dirs, path_dir_part(dir));
    }
    return 0;
  });
}

int DataStore::sync_changed(Entry& e, const std::vector<std::string>& dirs) {
  if (!is_update(e)) return 0;
  platform::File& handle = e.file->handle();
  // A file left as it was (a creation's mark aside) has nothing to sync.
  if (!e.removed && (e.wrote || e.created) && handle.is_open() && sync_file(handle) != platform::Err::None) {
    return io_failure(IoOp::Sync, handle.path(), kWriteFailed);
  }
  return sync_each(dirs);
}

int DataStore::settle_commit(Entry& e) {
  platform::File& handle = e.file->handle();
  if (!e.created || !handle.is_open()) return 0;
  if (sync_file(handle) != platform::Err::None) return io_failure(IoOp::Sync, handle.path(), kSyncFailed);
  for (const std::string& dir : e.made_dirs) {
    if (sync_directory(dir) != platform::Err::None) return io_failure(IoOp::Sync, dir, kSyncFailed);
  }
  return 0;
}

int DataStore::commit_created(Entry& e) {
  platform::File& handle = e.file->handle();
  if (!e.created || !handle.pending()) return 0;
  if (platform::clear_pending(handle) != platform::Err::None) {
    // Left marked it would be taken for a dead store's file: it goes now
    // (emptied when it cannot), and kWriteFailed says so either way.
    const int code = io_failure(IoOp::Write, handle.path(), kWriteFailed);
    (void)undo_created(e);
    return code;
  }
  // The file is committed. A directory left marked is only ever removed
  // empty, with a dead creation's file: the committed file keeps it.
  for (const std::string& dir : e.made_dirs) (void)platform::clear_dir_pending(dir);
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
  WholeRead whole;
  if (int rc = update_open(object, UpdateMode::Create, file, &whole); rc != 0) return open_failed(object, rc);
  // A change mostly touches few records: the others are written back as read.
  int rc = parse_opened(*file, whole);
  if (rc != 0 && rc != kMissing) return open_failed(object, rc);  // kMissing: an empty or new file
  return 0;
}

int DataStore::join_or_open_update_or_create(DataObject& object) {
  const int joined = join_open(object);
  if (joined >= 0) return 0;
  if (joined != kNotOpenHere && joined != kAlreadyOpen) return joined;
  return open_update_or_create(object);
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
  WholeRead whole;
  const bool whole_file = parse_file && id_text == nullptr;
  if (int rc = update_open(object, UpdateMode::MustExist, file, whole_file ? &whole : nullptr); rc != 0) {
    return open_failed(object, rc);
  }
  if (parse_file) {
    int rc = whole_file ? parse_opened(*file, whole) : parse(*file, id_text, FieldReading::OnUse);
    if (rc != 0) return open_failed(object, rc);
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

int DataStore::open_for_append(DataObject& object) {
  if (int rc = open_update_unparsed(object); rc != 0) return rc;
  Entry& e = entries_[static_cast<std::size_t>(file_index(object))];
  e.unread = true;
  e.file->set_partial(true);
  return 0;
}

bool DataStore::holds_part(const DataObject& object) const {
  const int index = file_index(object);
  if (index < 0) return false;
  const Entry& e = entries_[static_cast<std::size_t>(index)];
  return e.unread || e.read_in_part;
}

int DataStore::read_unread(DataObject& object, RecordPeek peek) {
  const int index = file_index(object);
  if (index < 0) return index;
  return read_entry_unread(entries_[static_cast<std::size_t>(index)], std::move(peek));
}

int DataStore::read_entry_unread(Entry& e, RecordPeek peek) {
  if (!e.unread && !e.read_in_part) return 0;
  e.unread = false;
  e.read_in_part = static_cast<bool>(peek.answer);
  e.file->forget_records();  // what was appended is read back with the rest
  e.file->set_record_peek(std::move(peek));
  int rc = parse(*e.file, nullptr, FieldReading::OnUse);
  e.file->set_record_peek({});  // its keys are the caller's
  // Whatever the peek passed over, a whole rewrite must not drop it.
  if (e.read_in_part) e.file->set_partial(true);
  return rc == kMissing ? 0 : fail(rc);  // kMissing: an empty or new file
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
  Entry& e = entries_[static_cast<std::size_t>(index)];
  if (!is_update(e)) return close_file(index, false);
  int live = 0;
  int deferred = 0;
  for (const Entry& other : entries_) {
    if (&other != &e && is_update(other)) ++(other.deferred ? deferred : live);
  }
  // One of several files of a change: kept until the last is closed, so
  // that all of them commit as one.
  e.deferred = true;
  if (live > 0) return 0;
  if (deferred > 0) return commit_updates();
  e.deferred = false;
  int rc = close_file(index, false);
  settle_transaction();
  return rc;
}

int DataStore::close_file(int index, bool roll_back) {
  if (index < 0 || index >= entry_count()) return kNotOpenHere;
  Entry& e = entries_[static_cast<std::size_t>(index)];
  if (!e.file) return 0;
  const bool undoing = roll_back && error_ != 0;
  std::vector<std::string> dirs;
  changed_dirs(e, dirs);  // before a roll-back forgets what the entry created
  // One file of several whose open failed wrote nothing: its record only
  // goes. The others' commit is their own.
  const bool commits = !undoing && is_update(e) && update_entries().size() == 1;
  int failed = 0;  // why the commit put the file back
  int after = 0;   // a failure after the commit point
  if (commits) failed = commit_one(index, dirs, after);
  int rc = 0;
  if (undoing || failed != 0 || (!commits && is_update(e))) {
    rc = restore(e);
    // The names a roll-back put back reach the disk before the record goes.
    if (rc == 0 && (undoing || failed != 0) && e.backup.is_open()) rc = sync_each(dirs);
  }
  if (rc != 0) {
    // Left for the next open of the file, which finishes the restore from
    // the journal.
    e.backup.abandon();
    keep_journal_ = true;
    release_entry(index);
    return rc;
  }
  if (commits) committed_ = failed == 0;
  // Committed or put back: the record has done its work. It goes before
  // the file is let go, so nobody finds the file free beside a record.
  rc = e.backup.discard();
  // A created file's cleared mark is on the disk before it is answered.
  if (rc == 0 && commits && failed == 0) rc = settle_commit(e);
  if (after != 0) rc = after;
  if (failed != 0) rc = failed;
  release_entry(index);
  return rc;
}

int DataStore::commit_one(int index, const std::vector<std::string>& dirs, int& after) {
  Entry& e = entry_at(index);
  std::vector<int> one;
  if (no_throw([&] {
        one.push_back(index);
        return 0;
      }) != 0)
    return kNoMemory;
  // At the commit point of one file: a file swapped behind the store is put back.
  if (check_in_place_one(e) != 0) return kFileSwapped;
  if (int rc = journal_updates(one); rc != 0) return rc;
  if (int rc = flush_updates(one); rc != 0) return rc;
  if (int rc = sync_changed(e, dirs); rc != 0) return rc;
  if (int rc = commit_created(e); rc != 0) return rc;
  return pass_commit_point(after);
}

int DataStore::journal_updates(const std::vector<int>& updates) {
  if (!journal_.is_open()) return 0;
  if (int rc = ensure_buffer(); rc != 0) return rc;
  for (int i : updates) {
    Entry& e = entry_at(i);
    platform::File& handle = e.file->handle();
    // A removal saved its file before it went; a file without a record is
    // a creation its pending mark stands for.
    if (e.removed || !e.backup.is_open() || !handle.is_open()) continue;
    if (e.backup.of() == BackupOf::Created) {
      if (int rc = journal_.add_created(e.relative, e.made_dirs); rc != 0) return rc;
      continue;
    }
    if (!handle.holding_writes()) continue;
    const platform::File::HeldChange change = handle.held_change();
    if (!change.changed) continue;
    if (int rc = journal_.add_existing(e.relative, handle, change.old_size, change.from, change.old_size, buffer_);
        rc != 0)
      return rc;
  }
  return journal_.seal_group();
}

int DataStore::flush_updates(const std::vector<int>& updates) {
  for (int i : updates) {
    Entry& e = entry_at(i);
    platform::File& handle = e.file->handle();
    if (!handle.is_open() || !handle.holding_writes()) continue;
    e.wrote = handle.held_change().changed;
    if (handle.flush_held() != platform::Err::None) return io_failure(IoOp::Write, handle.path(), kWriteFailed);
  }
  return 0;
}

int DataStore::pass_commit_point(int& after) {
  after = 0;
  if (!journal_.is_open()) return 0;
  // A journal that never sealed a group was never followed by a write.
  const bool sealed = journal_.sealed_any();
  // Still there, it says the change is not committed: the files go back.
  if (int rc = journal_.discard(); rc != 0) return rc == kRemoveFailed ? kCommitFailed : rc;
  const std::string& dir = app_directories().temp;
  // From here on the change stands; a sync that fails is answered.
  if (sealed && sync_directory(dir) != platform::Err::None) after = io_failure(IoOp::Sync, dir, kSyncFailed);
  return 0;
}

void DataStore::release_entry(int index) {
  Entry& e = entries_[static_cast<std::size_t>(index)];
  if (e.file) e.file->handle().close();
  e.file.reset();
  e.backup = HeldBackup();
  e.deferred = false;
  if (index == entry_count() - 1) entries_.pop_back();
}

int DataStore::close_all_files() {
  int first_failure = 0;
  if (error_ == 0) {
    first_failure = commit_updates();
  } else if (!update_entries().empty()) {
    committed_ = false;
  }
  // What is left is put back (the store marked failed) or only read. The
  // last opened first: a file removed and then created again in this store
  // is undone in that order.
  for (int i = entry_count() - 1; i >= 0; --i) {
    int rc = close_file(i, true);
    if (first_failure == 0) first_failure = rc;
  }
  entries_.clear();
  error_ = 0;
  settle_transaction();
  return first_failure;
}

int DataStore::commit_all() {
  commit();
  int rc = close_all_files();
  // A record left after the commit point is the next open's to finish; a
  // commit that may not be on the disk is the caller's to know.
  return committed_ && rc != kSyncFailed ? 0 : rc;
}

// ---- Transactions -----------------------------------------------------------

bool DataStore::is_update(const Entry& e) { return e.file && (e.backup.is_open() || e.created || e.removed); }

std::vector<int> DataStore::update_entries() const {
  std::vector<int> out;
  no_throw([&] {
    for (int i = 0; i < entry_count(); ++i) {
      if (is_update(entries_[static_cast<std::size_t>(i)])) out.push_back(i);
    }
    return 0;
  });
  return out;
}

bool DataStore::must_give_way(const Entry& self) const {
  if (!give_way_) return false;
  for (const Entry& e : entries_) {
    if (&e != &self && is_update(e)) return true;
  }
  return false;
}

int DataStore::gave_way() {
  conflicted_ = true;
  return kBusy;
}

platform::Err DataStore::make_record(Entry& entry, const std::string& path, BackupOf of,
                                     const std::vector<std::string>& dirs) {
  if (no_throw([&] {
        if (txn_id_.empty()) txn_id_ = new_transaction_id();
        return 0;
      }) != 0)
    return platform::Err::Other;
  // The journal before the first record that names it.
  if (!journal_.is_open()) {
    if (const platform::Err e = create_journal(); e != platform::Err::None) return e;
  }
  return entry.backup.create(path, entry.relative, of, dirs, RecordTransaction{txn_id_, journal_.path()});
}

platform::Err DataStore::create_journal() {
  platform::Err e = platform::Err::Other;
  for (int i = 0; i < kJournalTries; ++i) {
    e = journal_.create(journal_path_of(txn_id_), txn_id_);
    // Busy: between its creation and its lock another process's look at
    // the backup directory took the new journal for a dead store's and
    // removed it. No record names this transaction yet: it starts anew.
    if (e != platform::Err::Busy && e != platform::Err::Exists) return e;
    if (no_throw([&] {
          txn_id_ = new_transaction_id();
          return 0;
        }) != 0)
      return platform::Err::Other;
  }
  return e == platform::Err::Exists ? platform::Err::Other : e;
}

void DataStore::settle_transaction() {
  for (const Entry& e : entries_) {
    if (is_update(e)) return;
  }
  // Nothing rides on the journal any more: it went at the commit point, or
  // the files it saved are back (but for a restore that failed, which the
  // next open finishes from it). One that cannot go is nobody's.
  if (keep_journal_ || journal_.discard() != 0) journal_.abandon();
  keep_journal_ = false;
  txn_id_.clear();
}

bool DataStore::adopt_deferred(Entry& entry) {
  for (Entry& d : entries_) {
    if (&d == &entry || !d.file || !d.deferred || d.removed || d.relative != entry.relative) continue;
    DataFile& file = *entry.file;
    file.set_handle(std::move(d.file->handle()));
    entry.backup = std::move(d.backup);
    entry.created = d.created;
    entry.made_dirs = std::move(d.made_dirs);
    entry.wrote = d.wrote;
    entry.old_length = d.old_length;
    entry.saved_from = d.saved_from;
    entry.adopted = true;
    file.set_backup_path(entry.backup.is_open() ? entry.backup.path() : std::string());
    d.file.reset();
    d.backup = HeldBackup();
    d.created = false;
    d.deferred = false;
    return true;
  }
  return false;
}

int DataStore::commit_updates() {
  const std::vector<int> updates = update_entries();
  int rc = 0;
  if (updates.size() >= 2) {
    rc = commit_transaction(updates);
  } else if (updates.size() == 1) {
    // One file: its own commit.
    rc = close_file(updates[0], false);
  } else {
    committed_ = true;
  }
  settle_transaction();
  return rc;
}

int DataStore::commit_transaction(const std::vector<int>& updates) {
  int rc = record_created_files(updates);
  // The old bytes of every file, sealed before any is written.
  if (rc == 0) rc = journal_updates(updates);
  if (rc == 0) rc = clear_created_marks(updates);
  if (rc == 0) rc = flush_updates(updates);
  // Every file's bytes, marks and names on the disk before the commit point.
  if (rc == 0) rc = sync_updates(updates);
  // Last before the commit point: every file is still the one at its path.
  if (rc == 0) rc = check_in_place(updates);
  int after = 0;
  // The commit point: the journal's removal.
  if (rc == 0) rc = pass_commit_point(after);
  if (rc != 0) return roll_back_updates(updates, rc);
  committed_ = true;
  return drop_committed_records(updates, after);
}

int DataStore::record_created_files(const std::vector<int>& updates) {
  for (int i : updates) {
    Entry& e = entry_at(i);
    if (!e.created || e.backup.is_open()) continue;
    std::string backup;
    if (no_throw([&] {
          backup = backup_path_of(e.relative);
          return 0;
        }) != 0)
      return kNoMemory;
    bool covered = false;
    for (int j : updates) covered = covered || (entry_at(j).backup.is_open() && entry_at(j).backup.path() == backup);
    // Its name reaches the disk with the journal's seal; its header need
    // not: the journal names the file too.
    if (!covered && make_record(e, backup, BackupOf::Created, e.made_dirs) != platform::Err::None)
      return kBackupCopyFailed;
  }
  return 0;
}

int DataStore::clear_created_marks(const std::vector<int>& updates) {
  for (int i : updates) {
    Entry& e = entry_at(i);
    if (!e.created || !e.file->handle().pending()) continue;
    if (platform::clear_pending(e.file->handle()) != platform::Err::None) {
      return io_failure(IoOp::Write, e.file->data_path(), kWriteFailed);
    }
    for (const std::string& dir : e.made_dirs) {
      if (platform::clear_dir_pending(dir) != platform::Err::None) return io_failure(IoOp::Write, dir, kWriteFailed);
    }
  }
  return 0;
}

int DataStore::sync_updates(const std::vector<int>& updates) {
  std::vector<platform::File*> files;
  std::vector<std::string> dirs;
  for (int i : updates) {
    Entry& e = entry_at(i);
    platform::File& handle = e.file->handle();
    if (!e.removed && (e.wrote || e.created) && handle.is_open()) files.push_back(&handle);
    changed_dirs(e, dirs);
  }
  if (files.size() + dirs.size() >= kSyncsWorthOneSyncOfAll) {
    if (const platform::File* any = on_one_file_system(updates)) {
      const std::string dir = path_dir_part(any->path());
      return sync_whole_file_system(dir) != platform::Err::None ? io_failure(IoOp::Sync, dir, kWriteFailed) : 0;
    }
  }
  for (platform::File* handle : files) {
    if (sync_file(*handle) != platform::Err::None) return io_failure(IoOp::Sync, handle->path(), kWriteFailed);
  }
  return sync_each(dirs) != 0 ? kWriteFailed : 0;
}

// A file of the change still at its path when every file of it lies on one
// file system (the directories made or emptied with them lie there too);
// null otherwise, or when a file's system is not known.
const platform::File* DataStore::on_one_file_system(const std::vector<int>& updates) {
  const platform::File* standing = nullptr;
  std::uint64_t device = 0;
  for (std::size_t n = 0; n < updates.size(); ++n) {
    const Entry& e = entry_at(updates[n]);
    const platform::File& handle = e.file->handle();
    if (!handle.is_open() || (n > 0 && handle.device() != device)) return nullptr;
    device = handle.device();
    if (standing == nullptr && !e.removed) standing = &handle;
  }
  return standing;
}

int DataStore::drop_committed_records(const std::vector<int>& updates, int after) {
  // Nothing is undone from here on; a record that cannot go restores
  // nothing, its journal gone.
  int rc = after;
  for (int i : updates) {
    if (int gone = entry_at(i).backup.discard(); gone != 0 && rc == 0) rc = gone;
  }
  for (auto it = updates.rbegin(); it != updates.rend(); ++it) release_entry(*it);
  return rc;
}

int DataStore::check_in_place(const std::vector<int>& updates) {
  int rc = 0;
  for (int i : updates) {
    if (int one = check_in_place_one(entries_[static_cast<std::size_t>(i)]); one != 0) rc = one;
  }
  return rc;
}

int DataStore::check_in_place_one(Entry& e) {
  const platform::File& handle = e.file->handle();
  // Only a file the entry changes in place or created is meant to be at its
  // path: not one it removed, nor a creation it undid again.
  const bool at_path = !e.removed && (e.created || (e.backup.is_open() && e.backup.of() == BackupOf::Existing));
  e.swapped = at_path && handle.is_open() && platform::still_at_path(handle) != platform::Err::None;
  if (!e.swapped && e.backup.in_place()) return 0;
  trace_log("data store: %s (or its backup) was removed or replaced behind the store; its change is put back\n",
            e.file->data_path().c_str());
  return kFileSwapped;
}

int DataStore::roll_back_updates(const std::vector<int>& updates, int code) {
  error_ = code;
  committed_ = false;
  // code is the answer; a restore that fails leaves its backup, which the
  // next open of the file finishes.
  for (auto it = updates.rbegin(); it != updates.rend(); ++it) (void)close_file(*it, true);
  return code;
}

int DataStore::undo_created(Entry& e) {
  platform::File& handle = e.file->handle();
  if (!handle.is_open()) return kNotOpenHere;
  int rc = 0;
  if (platform::remove_held(handle) != platform::Err::None) {
    // Another handle reads it: at least none of the uncommitted bytes stay
    // (kRemoveFailed either way).
    rc = io_failure(IoOp::Remove, handle.path(), kRemoveFailed);
    (void)handle.truncate(0);
  }
  int dirs = remove_made_directories(e.made_dirs);
  e.created = false;
  return rc != 0 ? rc : dirs;
}

int DataStore::restore(Entry& e) {
  if (e.removed) return restore_removed(e);
  platform::File& handle = e.file->handle();
  // Writes still held never reached the file.
  if (handle.is_open() && handle.holding_writes()) handle.drop_held();
  if (e.swapped) {
    // The path holds another program's file now, or none: nothing of this
    // store's is there to put back, and the held inode is nobody's.
    // A directory that now holds the other program's file stays.
    if (e.created) (void)remove_made_directories(e.made_dirs);
    e.created = false;
    return 0;
  }
  if (int rc = ensure_buffer(); rc != 0) return rc;
  if (e.created) return undo_created(e);
  if (!e.backup.is_open()) return 0;  // nothing was taken: nothing to undo
  if (!handle.is_open()) return kNotOpenHere;
  // Written: the journal saved what the writes overwrote.
  return journal_.is_open() ? journal_.play_back(e.relative, handle, buffer_) : 0;
}

int DataStore::restore_removed(Entry& e) {
  if (!e.backup.is_open() || !journal_.is_open() || !journal_.saves_whole(e.relative)) return 0;
  if (int rc = ensure_buffer(); rc != 0) return rc;
  const std::string& path = e.file->data_path();
  // The file comes back only where nothing stands: while this store holds
  // the backup, nobody else may create it, and a file found there is one
  // another store is about to give up again.
  platform::File target;
  const int rc = retry_while_busy(retry_, [&] {
    platform::Err err = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNewPublic, target);
    if (err == platform::Err::PathNotFound) {
      // (file_make_dirs traces its failure.)
      if (file_make_dirs(path) != 0 && !platform::is_dir(path_dir_part(path))) return kOpenFailed;
      err = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNewPublic, target);
    }
    if (err == platform::Err::None) return 0;
    if (err == platform::Err::NotAFile) return kStoreNotAFile;
    return taken(err) ? kBusy : io_failure(IoOp::Open, path, kOpenFailed);
  });
  if (rc != 0) return rc;
  return journal_.play_back(e.relative, target, buffer_);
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
  // (file_remove_tree traces its failure.)
  if (whole_directory && !directory.empty() && file_remove_tree(directory) != 0) return kRemoveFailed;
  return 0;
}

int DataStore::remove_held_file(Entry& entry) {
  DataFile& file = *entry.file;
  if (adopt_deferred(entry)) {
    // Held here already: a file this store created goes as if never made,
    // any other keeps its backup for a roll-back.
    if (entry.created) return undo_created(entry);
    if (int rc = save_removed(entry, file.handle()); rc != 0) return rc;
    if (platform::remove_held(file.handle()) != platform::Err::None) {
      return io_failure(IoOp::Remove, file.data_path(), kRemoveFailed);
    }
    entry.removed = true;
    file.set_backup_path(entry.backup.path());
    return 0;
  }
  const UpdatePlan plan{UpdateMode::MustExist, platform::Share::U, removed_here(file.data_path()),
                        backup_path_of(entry.relative), nullptr};
  int recoveries = 0;
  // Held from the copy to the removal: a file another process holds is
  // reported busy and never removed under it.
  platform::File handle;
  return run_tries(entry, false, LastTry::Sleeps, handle, [&] { return removal_try(entry, plan, recoveries, handle); });
}

int DataStore::removal_try(Entry& entry, const UpdatePlan& plan, int& recoveries, platform::File& handle) {
  DataFile& file = *entry.file;
  const int opened = open_existing(file.data_path(), plan.share, handle);
  if (opened < 0) return opened == kBusy || opened == kStoreNotAFile ? opened : kBackupCopyFailed;
  const bool missing = opened != kOpenExisting;
  if (!missing && handle.pending()) {
    const int settled = settle_marked(file, handle, recoveries);
    return settled == 0 ? kTryAgainNow : wait_when_busy(settled);
  }
  BackupFound found = BackupFound::None;
  if (int rc = backup_for_update(entry, plan, !missing, handle, found); rc != 0) return wait_when_busy(rc);
  if (found != BackupFound::None) return meet_backup(entry, false, found, handle, recoveries);
  if (missing) return 0;  // nothing to keep
  if (int rc = save_removed(entry, handle); rc != 0) {
    (void)entry.backup.discard();  // one that cannot go is spoiled: it restores nothing
    return rc;
  }
  if (platform::remove_held(handle) != platform::Err::None) {
    const int code = io_failure(IoOp::Remove, file.data_path(), kRemoveFailed);
    (void)entry.backup.discard();  // nothing was removed: the backup only goes
    return code;
  }
  entry.removed = true;
  file.set_backup_path(plan.backup);
  return 0;
}

int DataStore::save_removed(Entry& entry, platform::File& handle) {
  if (int rc = ensure_buffer(); rc != 0) return rc;
  // The file goes whole: the journal saves every old byte, sealed, first
  // (of a file written in place already, those below what it saved then).
  const bool held = handle.holding_writes();
  const bool saved = entry.saved_from >= 0;
  const std::int64_t size = held ? handle.held_change().old_size : saved ? entry.old_length : handle.size();
  if (size < 0) return io_failure(IoOp::Seek, handle.path(), kBackupCopyFailed);
  if (!journal_.is_open()) return kBackupCopyFailed;
  int rc = journal_.add_existing(entry.relative, handle, size, 0, saved ? entry.saved_from : size, buffer_);
  if (rc == 0) rc = journal_.seal_group();
  if (rc != 0) return rc;
  // What this store wrote to it goes with it.
  if (held) handle.drop_held();
  return 0;
}

int DataStore::remove_file(DataObject& object) { return fail(removal(object, false)); }

}  // namespace tlv
