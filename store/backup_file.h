// The records a store keeps beside the data files it changes, and the
// recovery of the files of a store that died.
//
// Crash recovery works like a database's rollback journal (store/journal.h
// holds its format). A store's change survives the death of its process (a
// web server kills CGI processes on time-out), also of several files: a
// later open of any of them sees every file of the change as before it or
// every file as after it.
// - Each file a store opens for update gets a record with one name, derived
//   from the file's path relative to the data directory (data/tmp/bak<hash>),
//   made new (never over another file) while the store holds the file, and
//   held for the store's whole life. Its header names that path, whether the
//   file existed before (or was created by the store), the directories the
//   store created for it, and the store's transaction: its id (never given
//   twice) and its journal. A record saves no bytes: it tells an open of the
//   file that a store is at work on it, or died at it.
// - The store's writes are held in memory (platform::File::hold_writes)
//   until the commit. Then one group of the journal saves what they
//   overwrite of each file (its old bytes from the lowest offset written to
//   its old end; an append only the old length) and names the created
//   files that have records; the group's bytes, the backup directory and
//   then the group's seal reach the disk, and only then are the data files
//   written and synced with every changed directory (from three syncs on,
//   one sync of their file system does for all). The commit point is
//   the journal's removal, made durable by a sync of the backup directory;
//   the records go after it. A removal saves the whole file in a group of its
//   own, sealed before the file goes.
// - Any failure before the commit point (the journal's removal itself
//   included: kCommitFailed) puts every file back and is the store's
//   answer: held writes are dropped, a file already written gets the
//   journal's old bytes back (synced), a removed one comes back, a created
//   one goes; then the records, then the journal. After it nothing is undone:
//   a sync that fails is answered (kSyncFailed, also by commit_all), a record
//   that cannot go is answered (kRemoveFailed, emptied).
// - At the commit point every file the store holds, data file and record,
//   must still be the file at its path (same device and inode, still linked).
//   A program that ignores the locks may have removed or replaced one; the
//   store then answers kFileSwapped and puts every file back, but leaves the
//   swapped file as that program left it: the inode it holds is nobody's.
// - An open of a data file looks once for its record (an update open of an
//   existing file by making its own, which finds any record there; other
//   opens only while no_backups_now cannot tell that there is none). None:
//   the file is as its last store left it. Held: a living store is at work on
//   it; a file that is missing meanwhile (removed or created by that store,
//   not yet committed) is reported busy, never missing. Not held: its store
//   died. The opener then takes the file's update hold and reads the record
//   under it: its journal gone (or another transaction's) means the change
//   committed, and the file stays as it is, except a created file that still
//   carries its pending mark (a commit's marks are on the disk before its
//   journal goes): it goes. A journal someone holds is waited for like a
//   held file. A journal there means the change never committed: the file's
//   sealed entries are played back (the file made again where the store had
//   removed it), a file the store created goes; then the record goes, and
//   the last record of the transaction takes its journal with it. A journal
//   that sealed nothing was never followed by a write. The entries cover
//   ranges that do not overlap, so a play-back cut off is played again to the
//   same file. A record whose header a cut kept from the disk is looked for in
//   the journals' sealed entries; a journal no record names is removed by
//   the next look at the directory that finds no record at all.
// - Records of earlier builds save the old bytes themselves (chunks, or a
//   full copy), and the anchor of their change of several files a trailer
//   as its commit point; they recover as they did (see backup_file.cc). A
//   record outside any transaction (the mail receive's list) still saves its
//   chunks itself (save_from, write_back).
// - A record or a journal is acted on only once its bytes pass their
//   checksum. One that fails it (damaged on the disk) is never restored and
//   never removed: the open answers kBackupDamaged, writes a line to the
//   trace log, and it stays for the administrator.
// - A look that fails (a record, or the backup directory, this account may
//   not examine) is no answer: the file is busy for that open, tried again
//   and then kBusy, and never read past the record. Likewise a marked file
//   this account may not take up, unless a living creator is seen to hold it.
// - A failure to clean up is answered: a record that cannot be removed
//   (kRemoveFailed, emptied so that it restores nothing), a restore that
//   fails (the record and journal stay for the next open), a created file
//   that cannot be removed (kRemoveFailed, emptied through the held handle
//   and left marked for the next open to remove), and in a store of one file
//   a mark that cannot be cleared at commit (kWriteFailed, the file is
//   removed).
// - So nobody removes a record that a living store holds, a file comes back
//   only from the journal of the store that held it, and no later open sees
//   one file of a transaction committed and another put back.
// - The data directory is one machine's: neither the locks nor the watch of
//   the backup directory see another machine's changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/codes.h"
#include "store/retry_policy.h"

namespace tlv {

// The path in the backup directory of `prefix` and 16 hex digits of a hash
// of `key`.
std::string hashed_temp_path(std::string_view prefix, std::string_view key);

// The backup path of the data file at `relative` (relative to the data
// directory).
std::string backup_path_of(std::string_view relative);

// Whether the data file existed when its store took the backup.
enum class BackupOf { Existing, Created };

// The directories missing on the way to a data file, the outermost first;
// with parent_missing the file's own directory is known to be missing.
std::vector<std::string> missing_directories(const std::string& data_path, bool parent_missing = false);

// A transaction id no other store of any process is given: the process id,
// the clock, a counter of the process and random bits.
std::string new_transaction_id();

// The transaction a record belongs to: its id and the path of its anchor
// (the record's own path for the anchor). Without an id the record is put
// back on its own, like a record of an older format.
struct RecordTransaction {
  std::string_view id;
  std::string_view anchor_path;
};

// One chunk of a record: the old bytes of [offset, end) of the data file,
// whose line begins at `at` in the record; crc from its seal.
struct BackupChunk {
  std::int64_t offset = 0;
  std::int64_t end = 0;
  std::int64_t at = 0;
  std::uint32_t crc = 0;
};

// A backup held by its living store.
class HeldBackup {
 public:
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  BackupOf of() const { return of_; }
  // Still the file at its path (or not held at all).
  bool in_place() const { return !file_.is_open() || platform::still_at_path(file_) == platform::Err::None; }
  // Creates the backup file new and writes its header: Exists when a file is
  // there already; other errors as they come. `dirs`: directories (data
  // paths) the store creates for the file. The header is whole at once; a
  // record of an existing file saves nothing until save_from.
  platform::Err create(const std::string& path, std::string_view relative, BackupOf of,
                       const std::vector<std::string>& dirs, const RecordTransaction& txn = {});
  // Before `data` (the file the record is of, held for update) is written
  // at `from` or after it: unless saved already, its old bytes from there to
  // what is saved (to its old length, its length now, at the first call)
  // are appended as a chunk and sealed, on the disk before the data file may
  // change. A record of kind Created saves nothing. 0, or kBackupCopyFailed
  // (the chunk cut off again as far as that goes).
  int save_from(platform::File& data, std::int64_t from, std::vector<char>& buf);
  // save_from(data, 0): the whole file, as before a removal; the data handle
  // is left at offset 0.
  int fill_from(platform::File& data, std::vector<char>& buf);
  // Makes the record and its name in the backup directory durable (a
  // record of kind Created, before the file it stands for may be taken for
  // committed): 0, or kBackupCopyFailed.
  [[nodiscard]] int make_durable();
  // Writes each chunk's old bytes back over `target`, cuts it to the old
  // length and syncs it, so that the backup may go, once they pass their
  // check; with nothing saved, nothing was written and nothing is done. 0,
  // kOpenFailed (a read failed), kSeekFailed, kWriteFailed, kTruncateFailed,
  // kBackupDamaged (nothing written).
  [[nodiscard]] int write_back(platform::File& target, std::vector<char>& buf);
  // Removes the backup while holding it and lets it go: 0. When it cannot
  // be removed, its header is spoiled and it is emptied, so that it never
  // restores anything: kRemoveFailed.
  [[nodiscard]] int discard();
  // Lets go of the backup and leaves it on disk: the next open of the data
  // file finishes what this store could not.
  void abandon() { file_.close(); }

 private:
  // Appends the chunk of `data`'s bytes [from, end), syncs it, seals it and
  // syncs the seal: 0, or kBackupCopyFailed.
  int append_chunk(platform::File& data, std::int64_t from, std::int64_t end, std::vector<char>& buf);
  // Sets the check digits of the header `head`.
  static void write_check(std::string& head, std::uint32_t saved_crc);

  platform::File file_;
  std::string path_;
  BackupOf of_ = BackupOf::Existing;
  std::int64_t data_at_ = 0;
  std::int64_t chunks_end_ = 0;       // where the next chunk (or the trailer) goes
  std::vector<BackupChunk> chunks_;  // sealed, the first at the old length
};

// What one look at a data file's backup found. Unknown: the look failed (a
// record or a backup directory this account may not examine); the file is
// busy for the caller, never unguarded and never held by a living store.
enum class BackupFound { None, Held, Orphaned, Unknown };
// One lookup.
BackupFound find_backup(const std::string& backup_path);

// The file a recovery repairs, how long it waits for the file's hold, and
// what the caller holds already: they travel together from the open.
struct Recovery {
  const std::string& backup_path;
  const std::string& data_path;
  std::string_view relative;
  RetryPolicy retry;  // of the data file's hold
  platform::File* held = nullptr;
  RecordTransaction mine = {};
};

// Up to n bytes at `at`: 0 with `got` set (fewer at the end of the file),
// kOpenFailed when they cannot be read.
int read_some_at(platform::File& file, std::int64_t at, char* buf, std::size_t n, std::size_t& got);
// Copies the `length` bytes at `at` of `from` over `to` at `to_at`: 0, or
// the failed step's code (fewer bytes there: kOpenFailed).
int copy_region(platform::File& from, std::int64_t at, std::int64_t length, platform::File& to, std::int64_t to_at,
                std::vector<char>& buf);
// The CRC-32C of the `length` saved bytes at `at` of a record or a
// journal: 0, kBackupDamaged when the file ends before them, kOpenFailed
// when they cannot be read.
int sum_saved(platform::File& file, std::int64_t at, std::int64_t length, std::vector<char>& buf,
              std::uint32_t& crc);

// Recovers the data file from the backup of a store that died: 0 when the
// file is as before that store's change, or as after it when its
// transaction committed (or no backup is left), 1 when a living store holds
// the backup (or the anchor it names) after all, kBusy when the data file
// stayed held through every try, kBackupDamaged when the record's bytes fail
// their check (it is left, untouched, with a line in the trace log), kOpenFailed
// for any other failure. `held`, when
// given, is the data file held for update by the caller already. `mine`:
// the transaction of the caller's own store, whose anchor it holds (a dead
// store's record naming that path as its anchor belongs to a transaction
// whose anchor has gone since).
int recover_from_backup(const Recovery& r, std::vector<char>& buf);

// Removes the directories (innermost first) that are empty; a directory
// that holds something now is kept without complaint. 0, or kRemoveFailed.
[[nodiscard]] int remove_made_directories(const std::vector<std::string>& dirs);

// ---- Created files ---------------------------------------------------------
// A file a store creates carries the pending mark (platform.h) from its
// creation until the store commits it (or, in a change of several files,
// until its record of kind Created stands for it); so do the directories
// made for it. The store clears the mark before it lets go of the file, so a
// marked file that nobody holds is a dead store's unfinished creation:
// whoever opens it next looks for its record (a transaction that may have
// committed) and, finding none, removes it and the marked directories above
// it that are empty. Found by the open itself, such a file needs no backup
// record while its store works. Where the backup directory's file system
// drops the mark (tried once per process with an unnamed file), created
// files get a backup record of kind Created as before. The mark is the
// sticky bit (platform.h) and is seen by the open's own look at the file, so
// it costs nothing. A store that died between making a directory and
// creating the file leaves the empty directory, marked; a later creation
// there uses it.

// Whether created files can rely on the pending mark (looked at once per
// process and backup directory).
bool created_files_marked();
// A file system below the data directory dropped the mark of a new file:
// files are created with backup records for the rest of the process.
void created_files_unmarked();
// Recovers the marked file at data_path when nobody holds it, through its
// record when there is one, else by removing it: 0 when it is settled (the
// caller opens it again), 1 when a living store holds it (or its record), 2
// when this account cannot settle it (it may not take the file up or look
// at its record), kOpenFailed when it cannot be removed.
int recover_created(const std::string& data_path, std::vector<char>& buf, const RecordTransaction& mine = {});

// ---- Syncs -------------------------------------------------------------------
// Every step above reaches the disk in a rollback journal's order: the
// journal's group (fdatasync), the backup directory (the names of the
// journal and the records, fsync), the group's seal (fdatasync), before any
// data file is written; every data file (fsync once its mark was cleared:
// the mark is the mode) and every directory in which a file was created or
// removed, or that was made, before the commit point (three or more of
// these on one file system: one syncfs instead, which ext4 serves with one
// journal commit where each fdatasync makes its own); the journal's removal
// (one sync of the backup directory) before the commit is answered. A
// roll-back syncs what it wrote back before the journal goes. A change of
// one or two existing files costs 3 + n + 1 syncs, of more 3 + 1 + 1, and
// writes to the backup directory only the bytes it overwrites, whatever the
// files' sizes; a store that
// wrote nothing syncs nothing. A run that writes many files and proves its
// completion by a record of its own written last (the converter's status)
// may leave those syncs to one sync of the file system before that record:
// while deferred, stores take the same steps and sync nothing, and a cut
// before that record means the run is made again.
void defer_syncs(bool on);
bool syncs_deferred();
// File::sync, platform::sync_dir and platform::sync_file_system, unless deferred.
platform::Err sync_file(platform::File& file);
platform::Err sync_directory(const std::string& dir);
platform::Err sync_whole_file_system(const std::string& path);

// ---- Looking for backups ------------------------------------------------------
// True only when the backup directory holds no backup at all now, so that
// an open need not look for its file's backup. Within a process the answer
// comes from a watch of the directory, started before it was last listed: a
// backup made since then, by any process, is seen at the next call, also
// when its store has died meanwhile. The watch (inotify) reports every
// entry created or removed after it started, and the directory is listed
// again after each report. Without a watch (too many watches, no backup
// directory) the answer is false; a process made by fork starts its own.
// Nothing else is cached: an answer is never taken from an earlier open.
// Ask after the data file was opened (or found missing): a backup made
// before that open is seen then.
bool no_backups_now();
// Forgets the watch (tests).
void reset_backup_watch();

}  // namespace tlv
