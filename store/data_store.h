// The only way a record reaches its data file. A store is a short-lived
// transaction over the files it opens: an update open holds its file
// exclusively (the only lock between the system's processes) and makes a
// backup record, which saves the old bytes each write overwrites before it
// and which the store holds for its whole life; when the store dies
// marked failed, every file it still holds is put back from its backup,
// through the handle it still holds. The files a store changed are committed
// together: all of them keep their new bytes, or none does. A store whose
// process dies leaves its backups unheld, and the next open of such a file
// puts it back first, or keeps it when the store had passed its commit
// point: the scheme is described in backup_file.h.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/backup_file.h"
#include "store/codes.h"
#include "store/data_format.h"
#include "store/journal.h"
#include "store/retry_policy.h"

namespace tlv {

class DataFile;
class DataObject;

class DataStore : private DataFileGuard {
 public:
  DataStore();
  virtual ~DataStore();
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // --- Settings (before opening) ------------------------------------------
  // How often an open that finds the file busy is tried, and the seconds
  // slept between tries.
  void set_retry(const RetryPolicy& retry) { retry_ = retry; }
  const RetryPolicy& retry() const { return retry_; }
  void set_tries(int tries) { retry_.tries = tries; }
  int tries() const { return retry_.tries; }
  void set_wait_seconds(int seconds) { retry_.wait_seconds = seconds; }
  int wait_seconds() const { return retry_.wait_seconds; }
  // Set: an update open lets others read the file; a read-only open lets
  // others write it.
  void set_share(bool on) { share_ = on; }
  bool share() const { return share_; }
  int error() const { return error_; }
  int token() const { return token_; }
  // Set: an open that finds its file busy while this store holds another
  // file for update answers kBusy at once instead of waiting (two stores
  // that wait for each other's files would wait in a circle) and marks the
  // store conflicted; run_transaction then starts the operation again. An
  // open that holds nothing yet waits as ever.
  void set_give_way(bool on) { give_way_ = on; }
  bool give_way() const { return give_way_; }
  // An open of this store gave way since the store was made.
  bool conflicted() const { return conflicted_; }
  // Whether the store's last commit of the files it changed took effect
  // (after the commit point a failure to clean up is answered, and the
  // files are new all the same).
  bool committed() const { return committed_; }

  // --- Virtual operations -------------------------------------------------
  // Opens the object's file read-only and parses it all.
  virtual int open_read(DataObject& object);
  // Opens the object's file for update (created when missing) and adds a
  // record with id highest + 1 right before or after the record `anchor_id`
  // (at the end when there is none), filled by the object; writes the file.
  [[nodiscard]] virtual int create(DataObject& object, const char* anchor_id, bool before);
  // Opens the object's file for update, fills record `id` from the object,
  // moves it to just before or after record `anchor_id`; writes the file.
  [[nodiscard]] virtual int update_and_move(DataObject& object, int id, const char* anchor_id, bool before);

  // --- Attachment and lookup ----------------------------------------------
  // The object's entry: kNotAttached when it is not attached, kNotOpenHere when its entry is
  // not open in this store.
  int file_index(const DataObject& object) const;
  // The parsed file of the object's entry, with file_index's code.
  int file_of(const DataObject& object, DataFile*& out);
  // The parsed file of entry `index`, or null.
  DataFile* entry_file(int index);
  int entry_count() const { return static_cast<int>(entries_.size()); }
  // Attaches the object to the entry of this store that already holds its
  // file for update, so that a second part of one transaction reads and
  // writes the same parsed file and handle: the entry's index, or kNotOpenHere when
  // no entry holds that file (open it then), kAlreadyOpen when the object is attached
  // to an open entry already. Closing either object closes the file.
  int join_open(DataObject& object);

  // --- Opens --------------------------------------------------------------
  int open_read_record(DataObject& object, int id);
  int open_update_or_create(DataObject& object);
  // The file this store holds for update already (joined), else opened so.
  int join_or_open_update_or_create(DataObject& object);
  int open_update_record(DataObject& object, int id);
  // With an id text the parse must find a record of exactly that id.
  int open_update(DataObject& object, const char* id_text, bool parse);
  // Parses only the object's own record when one_record, else the whole file.
  int open_update(DataObject& object, bool one_record);
  // Opens the object's file for update without parsing it, created when
  // missing: a file of another format, written through the entry's handle
  // and put back like any other file of the store.
  int open_update_unparsed(DataObject& object);
  // Opens the object's file for update, created when missing, for records
  // appended at its end: none of its records is read, a whole rewrite is
  // refused, and a join reads the file whole first (read_unread reads it,
  // whole or through a peek).
  int open_for_append(DataObject& object);
  // Whether the object's file holds part of its records alone, so that it
  // takes appends only: opened for appends and not read since, or read
  // through a peek.
  bool holds_part(const DataObject& object) const;
  // Reads the whole file of an entry opened for appends, what was appended
  // too; nothing for any other entry. With a peek, the records it passes
  // over are not held: enough for a check that needs only the others, and
  // the file still takes appends only (a join reads it whole again).
  int read_unread(DataObject& object, RecordPeek peek = {});

  // --- Close and transaction control --------------------------------------
  // Closes the object's file keeping what was written. The only file this
  // store changed is committed at once. One of several is committed with
  // the others, as one: it stays held until the last of them is closed
  // (then all commit, and the code is that commit's) or the store closes
  // (a store marked failed then puts it back with the rest). An open of it
  // in this store meanwhile takes it up again as it stands.
  [[nodiscard]] int close(DataObject& object);
  // Closes entry `index`; with roll_back and the store marked failed, the
  // file is first put back as it was (so is a file whose sync before its
  // commit failed: kWriteFailed). Then the backup goes. A failed restore
  // is reported and leaves the backup for the next open of the file, which
  // finishes it; a backup that cannot be removed is reported (kRemoveFailed, emptied
  // so that it restores nothing); so is a created file that cannot be
  // removed (emptied) or a directory it made that cannot.
  [[nodiscard]] int close_file(int index, bool roll_back);
  // Unmarked, commits every file the store changed (as one transaction when
  // there are several: any failure before its commit point puts every file
  // back and is answered); marked failed, puts each back, the last opened
  // first. Then the store is empty and unmarked. The first failure is
  // returned.
  [[nodiscard]] int close_all_files();
  // The end of an operation that succeeded: commit() and close_all_files(),
  // answered as the operation's outcome: 0 once the files are committed,
  // also when a record could not be cleaned up after the commit point (the
  // next open of its file finishes that); kSyncFailed when a sync after the
  // commit point failed (the files are new, but a power cut may yet put
  // them back); else the failure that put every file back.
  [[nodiscard]] int commit_all();
  void commit() { error_ = 0; }
  void mark_failed() { error_ = -1; }
  int record_count(const DataObject& object);

  // --- Record operations --------------------------------------------------
  int rewind(DataObject& object);
  int next_record(DataObject& object);
  // The object (or reader) takes the current record's id (-1 when none),
  // and its fields when its with-fields flag is set.
  int read_current(DataObject& object, DataObject* reader = nullptr);
  int load_by_id(DataObject& object, int id);
  int load_first(DataObject& object);
  [[nodiscard]] int append_record(DataObject& object, int id);
  [[nodiscard]] int add_record(DataObject& object, DataObject* writer, const char* id_text);
  [[nodiscard]] int add_and_append(DataObject& object, DataObject* writer);
  // Writes the current record (new to the file) at the file's end.
  [[nodiscard]] int append_current(DataObject& object);
  int fill_current(DataObject& object, DataObject* writer);
  [[nodiscard]] int write_object(DataObject& object);
  [[nodiscard]] int rewrite_filtered(DataObject& object);
  [[nodiscard]] int save_record(DataObject& object, int id, DataObject* writer);
  [[nodiscard]] int delete_record(DataObject& object, int id);
  [[nodiscard]] int mark_deleted(DataObject& object, int id);
  [[nodiscard]] int insert(DataObject& object);
  [[nodiscard]] int update(DataObject& object, int id);
  [[nodiscard]] int save_single(DataObject& object);
  // Opens the object's file for update without parsing (created when
  // missing) and replaces its content by the object's record 1.
  [[nodiscard]] int save_or_create(DataObject& object);
  // Removes the object's data file, keeping a backup that a failure of the
  // store puts back. A missing file is no error.
  [[nodiscard]] int remove_file(DataObject& object);
  [[nodiscard]] int remove_indexed(DataObject& index, DataObject& object, int id, bool whole_directory);
  int next_id_from_index(DataObject& index);
  [[nodiscard]] int register_indexed(DataObject& index, DataObject& object);
  [[nodiscard]] int add_item_to_index(DataObject& object, int id);
  [[nodiscard]] int delete_index_item(DataObject& object, int id, bool unlink);
  [[nodiscard]] int add_index_text_and_save(DataObject& object, const char* text, bool allow_duplicates);
  [[nodiscard]] int remove_item_and_rewrite(DataObject& object, const char* text, bool by_position);
  int remove_item_value(DataObject& object, const char* text, bool by_position);
  int add_sub_object_id(DataObject& object, const char* name, int id, bool allow_duplicates);
  // For each non-null name, the item `data` of that sub-object is marked deleted.
  int remove_id_from_sub_objects(DataObject& object, std::span<const char* const> names, int data,
                                 bool by_position);
  [[nodiscard]] int add_sub_object_id_and_save(DataObject& object, int record_id, const char* name, int item_id);
  [[nodiscard]] int remove_id_from_sub_objects_and_save(DataObject& object, int record_id,
                                          std::span<const char* const> names, int data,
                                          bool by_position);

 protected:
  // The parsed file of a new entry; a store may hand out a derived parser.
  virtual std::unique_ptr<DataFile> make_file(DataObject& object);
  // The I/O buffer through which files are read and copied (kNoMemory).
  int ensure_buffer();
  std::vector<char>& buffer() { return buffer_; }
  // Attaches the object to a new entry at the end: kAlreadyOpen when its file is
  // already open here, kNoMemory without memory.
  int new_entry(DataObject& object, DataFile*& out);
  // Closes the object's entry again without roll-back and detaches it.
  void drop_entry(DataObject& object);
  // After a failed open: marks the store when it holds another open file.
  int open_failed(DataObject& object, int code);
  // Opens the object's file read-only into `file` (paths set) and parses it,
  // only record `id_text` when that is not empty.
  int read_only_open(DataObject& object, DataFile& file, const char* id_text);
  // Sets the store's error when the failure may need undoing.
  int fail(int code);
  int fail_unless_only_first(const DataObject& object, int code);

 private:
  // A file the store holds is in one of these states:
  // - read: the file open, no backup, neither created nor removed;
  // - changed in place: the backup (of kind Existing) holds the bytes before;
  // - created: the store made the file and made_dirs; no backup, or one of
  //   kind Created where marks are not kept or a commit of several files
  //   records the creation;
  // - removed: the file is gone and its bytes are in the backup;
  // - empty: no file, a closed entry kept so later entries keep their index.
  // The middle three are updates (is_update): put back by a roll-back,
  // committed with the others. deferred: closed by its object, still held
  // until the store's other changes commit with it. adopted: an open took a
  // deferred entry's handle and backup over; closing its object defers it
  // again. swapped: at the commit point the file was no longer the one at
  // its path; nothing is written back over it.
  struct Entry {
    std::unique_ptr<DataFile> file;
    HeldBackup backup;                   // held until the entry closes
    std::string relative;                // the file's path in the data directory
    std::vector<std::string> made_dirs;  // directories the open created, outermost first
    bool created = false;                // the open created the data file
    bool removed = false;                // the store removed the data file
    bool deferred = false;               // closed by its object, committed with the others
    bool adopted = false;                // taken up again from a deferred entry
    bool swapped = false;                // another program removed or replaced the data file
    bool wrote = false;                  // its writes changed the file
    bool unread = false;                 // opened for appends: no record of it read
    bool read_in_part = false;           // read through a peek: the records it passed over are not held
    // Of a file written in place (shared): its length before, and the
    // lowest offset the journal saved from (-1: nothing saved yet).
    std::int64_t old_length = 0;
    std::int64_t saved_from = -1;
  };
  enum class UpdateMode { Create, MustExist };
  // The bytes of an existing file opened for a whole parse, read under the
  // hold for the parse (null while not read).
  struct WholeRead {
    std::unique_ptr<char[]> bytes;
    std::size_t got = 0;
  };
  // What an update open (or a removal) takes into each of its tries.
  struct UpdatePlan {
    UpdateMode mode;
    platform::Share share;
    bool ours;           // this store removed the file: that removal's backup guards it
    std::string backup;  // the file's backup path
    WholeRead* whole;    // receives an existing file's bytes, when given
  };
  // What a read-only open's tries learnt of the file so far.
  struct ReadTries {
    int recoveries = 0;
    bool creator_lives = false;  // a marked file its living creator shares for reading
    bool unrecovered = false;    // the last recovery could not settle the file
  };

  bool entry_open(int index) const;
  int open_count() const;
  // The entry holds its file for a change: backed up, created or removed.
  static bool is_update(const Entry& e);
  // The entries that hold a file for a change, in the order opened.
  std::vector<int> update_entries() const;
  // True when this store must not wait for a busy file: it gives way and
  // holds another file for update than `self`'s.
  bool must_give_way(const Entry& self) const;
  // The transaction's journal, made new (under a new id when a look at the
  // backup directory took it away as it was made).
  platform::Err create_journal();
  static constexpr int kJournalTries = 4;
  // An open gave way: the store is conflicted. kBusy.
  int gave_way();
  // Before a write to an entry's file that does not hold its writes (the
  // store shares it): the journal saves the old bytes from `from` on.
  int before_write(DataFile& file, std::int64_t from) override;
  // The old bytes of [from, what the journal saved of the file before) (to
  // its old length at the first call) in a group of their own, sealed: 0,
  // or kBackupCopyFailed.
  int save_before_write(Entry& e, platform::File& handle, std::int64_t from);
  // Makes the entry's record, of this store's transaction, naming its
  // journal (made with the first record).
  platform::Err make_record(Entry& entry, const std::string& path, BackupOf of,
                            const std::vector<std::string>& dirs);
  // Forgets the transaction, and its journal, once no entry holds a file
  // for a change.
  void settle_transaction();
  // A store that dies unmarked holding changes of several files was left by
  // an operation that never answered their commit: see
  // uncommitted_stores_abort.
  void report_uncommitted() const;
  // Moves a deferred entry of the same file into `entry`: true when there
  // was one.
  bool adopt_deferred(Entry& entry);
  // Commits every entry that holds a file for a change; see close_all_files.
  int commit_updates();
  // At the commit point: every file the entries hold, data file and record,
  // is still the file at its path. 0, or kFileSwapped with the entries whose
  // data file went marked swapped.
  int check_in_place(const std::vector<int>& updates);
  int check_in_place_one(Entry& e);
  // The commit of several files as one transaction: the steps below, in
  // their order, then the commit point and the records' removal.
  int commit_transaction(const std::vector<int>& updates);
  // The commit of the store's only changed file, up to its commit point
  // (after: a failure after it): 0, or the failure that puts it back.
  int commit_one(int index, const std::vector<std::string>& dirs, int& after);
  // The journal saves, in one sealed group, what each entry's held writes
  // overwrite (an append only the old length) and names the created files
  // that have records: 0, or kBackupCopyFailed before any file is written.
  int journal_updates(const std::vector<int>& updates);
  // The entries' held writes made on their files: 0, or kWriteFailed.
  int flush_updates(const std::vector<int>& updates);
  // The commit point: the journal's removal, made durable (after: kSyncFailed
  // when that sync fails). 0, or kCommitFailed with nothing committed.
  int pass_commit_point(int& after);
  // Before a removal: the file's old bytes in the journal, sealed; writes
  // this store held for it dropped. 0 or kBackupCopyFailed.
  int save_removed(Entry& entry, platform::File& handle);
  // Every created file gets a record (unless a removal of the same file in
  // this store has one), which stands for it once its marks are cleared.
  int record_created_files(const std::vector<int>& updates);
  // Clears the pending marks of the created files and their directories:
  // 0, or kWriteFailed.
  int clear_created_marks(const std::vector<int>& updates);
  // Every file's bytes and changed directories durable: 0, or kWriteFailed.
  // Every file and changed directory of a commit on the disk: one sync
  // each, or, from kSyncsWorthOneSyncOfAll on and all on one file system,
  // one sync of that system, which costs about what one file's does (ext4
  // commits its journal once, not once a file).
  int sync_updates(const std::vector<int>& updates);
  const platform::File* on_one_file_system(const std::vector<int>& updates);
  static constexpr std::size_t kSyncsWorthOneSyncOfAll = 3;
  // After the commit point: the records go and the entries are let go.
  // `after`, a failure after the commit point, or the first record that
  // could not go, is the answer.
  int drop_committed_records(const std::vector<int>& updates, int after);
  // Puts back every entry of `updates` (the store marked failed with `code`): code.
  int roll_back_updates(const std::vector<int>& updates, int code);
  // Closes the entry's handle and empties it.
  void release_entry(int index);
  Entry& entry_of(const DataObject& object);
  Entry& entry_at(int index);
  int paths_for(const DataObject& object, DataFile& file);
  // True when this store removed the file and has not committed that.
  bool removed_here(const std::string& data_path) const;
  // Repairs the file from the backup of a store that died (kBusy: a living
  // store holds it after all).
  int recover(DataFile& file, const Entry& entry);
  // `whole`, when given, receives the bytes of an existing file.
  int update_open(DataObject& object, UpdateMode mode, DataFile*& out, WholeRead* whole = nullptr);
  // One try of each kind of open: 0 with `handle` ready (a read also
  // answers kMissing), kTryAgainNow, kTryAfterWait, or the open's answer.
  int read_try(Entry& entry, bool ours, ReadTries& tries, platform::File& handle);
  int update_try(Entry& entry, const UpdatePlan& plan, int& recoveries, platform::File& handle);
  // Removes the file under the hold, its backup taken, on success.
  int removal_try(Entry& entry, const UpdatePlan& plan, int& recoveries, platform::File& handle);
  // Opens (or where marks are kept, first creates) the file for update:
  // kOpenExisting, kOpenMissing, kOpenNoDirectory, kOpenCreated, or a failure.
  int open_for_update(Entry& entry, const UpdatePlan& plan, platform::File& handle);
  // A marked file an open found, settled while `recoveries` allow: 0 when
  // settled (the file is opened again), kBusy, or a failure.
  int settle_marked(DataFile& file, platform::File& handle, int& recoveries);
  // Takes the backup of an existing file, or looks for one beside a missing
  // or created file (`found`): 0, or take_backup's failure.
  int backup_for_update(Entry& entry, const UpdatePlan& plan, bool exists, platform::File& handle,
                        BackupFound& found);
  // A backup lies beside the file: a file the open created goes again; a
  // dead store's backup is recovered (kTryAgainNow); a living store's is
  // waited for (kTryAfterWait).
  int meet_backup(Entry& entry, bool created, BackupFound found, platform::File& handle, int& recoveries);
  // The tries of an open of the entry's file: `one_try` (-> int, with
  // `handle`) runs again at once after a repair (kTryAgainNow), and after a
  // wait while the file is busy, as the retry policy says; it runs once
  // where the store must give way (then gave_way answers) or, for an
  // update, shares its files.
  template <typename Try>
  int run_tries(const Entry& entry, bool update, LastTry last, platform::File& handle, Try&& one_try);
  // 0 with the backup made (its header: the old bytes are saved as writes
  // come), or with `found` set when a backup of the file lies there already
  // (Orphaned also when it went again meanwhile); or a failure. `whole`,
  // when given, receives the file's bytes.
  int take_backup(Entry& entry, const std::string& backup, platform::File& data, BackupFound& found,
                  WholeRead* whole);
  // The parse of a file that update_open opened with `whole`.
  int parse_opened(DataFile& file, WholeRead& whole);
  // dirs_missing: a directory on the file's way was missing when it was opened.
  int create_file(Entry& entry, const UpdatePlan& plan, bool dirs_missing, platform::File& out);
  // Creates the entry's file marked: kOpenCreated, kOpenMissing when it is
  // there (or the mark was dropped), kOpenNoDirectory, or a failure.
  int create_first(Entry& entry, platform::Share share, platform::File& out);
  // The marked directories on a created file's way that a dead store made
  // (and left empty) become the entry's own: its commit clears their marks
  // and makes that durable, its roll-back removes them while empty. Left
  // marked they would hold a committed file.
  void take_up_marked_dirs(Entry& entry);
  // Clears the pending mark of a file the entry created, and of its
  // directories: the file is committed (kWriteFailed and removed when it cannot be).
  int commit_created(Entry& e);
  // After the commit of one file: a created file's cleared marks made
  // durable. 0, or kSyncFailed.
  int settle_commit(Entry& e);
  // Makes the entry's file bytes and `dirs` (changed_dirs) durable: 0, or kWriteFailed.
  int sync_changed(Entry& e, const std::vector<std::string>& dirs);
  // The directories whose entries the entry changed: the file's created or
  // removed name, directories made for it (and their own names).
  static void changed_dirs(const Entry& e, std::vector<std::string>& dirs);
  // Closes the handle on a marked file and removes the file when its store
  // died (kBusy: a living store holds it, or, with `unsettled` set, this
  // account cannot settle it).
  int recover_marked(DataFile& file, platform::File& handle, bool* unsettled = nullptr);
  int remove_held_file(Entry& entry);
  int undo_created(Entry& entry);
  int parse(DataFile& file, const char* id_text, FieldReading fields = FieldReading::AtOnce);
  int fill(DataObject& object, DataObject* writer, DataFile& file, bool hooks_mark_always);
  int rewrite_whole(DataObject& object, DataFile& file, DataObject* filter);
  int rewrite_append(DataFile& file, const char* id_text);
  int read_entry_unread(Entry& e, RecordPeek peek = {});
  int rewrite_in_place(DataFile& file, const char* id_text);
  int rewrite_current_in_place(DataObject& object);
  int removal(DataObject& object, bool whole_directory);
  int restore(Entry& entry);
  int restore_removed(Entry& entry);

  std::vector<char> buffer_;
  std::vector<Entry> entries_;
  // Directories a created file's look for a dead store's marks may stop at:
  // found unmarked, or taken up by an entry of this store.
  std::vector<std::string> settled_dirs_;
  int error_ = 0;  // 0 unmarked (closing commits), else marked failed (closing puts back)
  int token_;
  RetryPolicy retry_;
  bool share_ = false;
  bool give_way_ = false;
  bool conflicted_ = false;
  bool committed_ = false;
  // Empty, and the journal closed, while no entry holds a change; both are
  // made with the first record.
  std::string txn_id_;
  Journal journal_;
  bool keep_journal_ = false;  // a restore failed: its journal stays for the next open
};

// Whether a store destroyed unmarked while it holds uncommitted changes of
// two or more files aborts the process with the files named (developer and
// test builds: the operation that left it dropped its commit's code), or
// commits them as ever and logs it (a user's build).
bool uncommitted_stores_abort();

// Runs f (DataStore&) -> int on the caller's store, or, without one, on a
// store of its own that lives for the call and whose commit is the answer:
// a failure of f puts every file back, a success is committed (the code of
// that commit, else f's own, which may be a positive outcome).
template <typename F>
int with_store(DataStore* store, F&& f) {
  if (store != nullptr) return f(*store);
  DataStore local;
  const int rc = f(local);
  if (rc < 0) {
    local.mark_failed();
    // A restore that fails leaves its backup, which the next open finishes.
    (void)local.close_all_files();
    return rc;
  }
  const int committed = local.commit_all();
  return committed != 0 ? committed : rc;
}

}  // namespace tlv
