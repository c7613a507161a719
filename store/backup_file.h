// The records a store keeps beside the data files it changes, and the
// recovery of the files of a store that died.
//
// Crash recovery works like a database's hot journal, with a master record
// for a change of several files. A store's change survives the death of its
// process (a web server kills CGI processes on time-out), also of several
// files: a later open of any of them sees every file of the change as before
// it or every file as after it.
// - The backup of a data file has one name, derived from the file's path
//   relative to the data directory (data/tmp/bak<hash>), and its header names
//   that path, whether the file existed before (or was created by the store),
//   the directories the store created for it, its own checksum (CRC-32C),
//   and the store's transaction: its id (never given twice) and the name of
//   its anchor, the first record the store made (the anchor names itself).
//   The header is written whole when the backup is made. The old bytes
//   follow it in chunks, saved as the store's writes come: a chunk holds
//   the old bytes of [offset, end) of the file, the first ending at the
//   file's old length, each later one at the offset of the one before (an
//   append saves none, only the old length). A chunk counts once a seal,
//   with the chunk's checksum and its own, follows it on the disk (see
//   "Syncs"); a record of an earlier build holds a full copy instead.
// - A store creates the backup new (never over another file) while it holds
//   the data file for update (a file to be created, where marks are not
//   kept: before creating it; see "Created files" below) and keeps the backup
//   held for its whole life. Before a write first changes the file at
//   offset X below what the record saved (a truncation too), the old bytes
//   [X, what is saved) are appended and sealed; a removal saves the whole
//   file first. Only then does it change the data file. An
//   update open finds a backup already there when it makes its own (the name
//   is taken). A store of one file commits by removing the backup before
//   letting go of the file (nothing more is written); it rolls back by
//   writing the saved bytes back (or removing a file it created), then
//   removing the backup.
// - A store that changed several files commits them together. Before the
//   commit point every created file gets a record of kind Created (where
//   every file was created, the first of those records is the anchor) and
//   loses its pending marks and those of its directories (the record now
//   stands for it). The commit point is one write appended to the anchor: a
//   trailer that names the transaction and the records of the other files;
//   it is taken only once every data file holds its new bytes, and a reader
//   takes it only when it is whole and names the anchor's own transaction.
//   After it the other records go, then (their removal synced) the anchor.
//   Any failure before it (a record that cannot be made, a mark that cannot
//   be cleared, the trailer's write) puts every file back and is the
//   store's answer; a failure after it undoes nothing: a record that cannot
//   go is answered (kRemoveFailed, emptied), a sync that fails is answered
//   (kSyncFailed), and the anchor stays for the next open to finish the
//   clean-up. The cost over a store of one file: the trailer, one record
//   per created file, and the sync of the records' removal.
// - At the commit point (before the trailer, or for one file before its
//   backup goes) every file the store holds, data file and backup, must
//   still be the file at its path (same device and inode, still linked). A
//   program that ignores the locks may have removed or replaced one; the
//   store then answers kFileSwapped and puts every file back, but leaves
//   the swapped file as that program left it: the inode it holds is nobody's.
// - An open of a data file looks once for its backup (an update open of an
//   existing file by making its own, which finds any backup there; other
//   opens only while no_backups_now cannot tell that there is none). None:
//   the file is as its last store left it. Held: a living store is at work on
//   it; a file that is missing meanwhile (removed or created by that store,
//   not yet committed) is reported busy, never missing. Not held: its store
//   died. The opener then takes the file's update hold (and looks at the
//   record under it, so that two openers decide alike) and reads the
//   record's transaction: a record that is the anchor is committed when its
//   trailer is whole; any other when its anchor is there, names its
//   transaction and has a whole trailer (a missing anchor, or one of another
//   transaction, means not committed: an anchor goes only after all its
//   other records). An anchor that another opener holds is waited for like a
//   held file. A committed transaction keeps every file as it is: the opener
//   removes its own record, then through the anchor every other record still
//   naming the transaction, then the anchor; a record someone holds
//   meanwhile is left with the anchor to whoever finishes last. A
//   transaction not committed (and a record of a single file, or one of an
//   older format) is put back file by file: the opener writes each sealed
//   chunk's old bytes back and cuts the file to its old length (a full copy
//   of an earlier build is written back whole; a file the dead store
//   created is removed, and its empty directories) and removes the record;
//   the chunks cover ranges that do not overlap, so a play-back cut off is
//   played again to the same file. Each other file of the transaction is
//   put back by its own next open. A backup without a sealed chunk (a last
//   chunk whose seal is missing or torn was never followed by a write), an
//   older one whose copy never completed, or one whose header was cut off
//   before its end, saved nothing the file lost: it is removed.
// - A record is acted on only once its bytes pass the checksum (its header
//   and every sealed chunk). One that
//   fails it (damaged on the disk) is never restored and never removed: the
//   open answers kBackupDamaged, writes a line to the trace log, and the
//   record stays for the administrator. One of the older format, without a
//   checksum, is restored as it is.
// - A look that fails (a record, or the backup directory, this account may
//   not examine) is no answer: the file is busy for that open, tried again
//   and then kBusy, and never read past the record. Likewise a marked file
//   this account may not take up, unless a living creator is seen to hold it.
// - A failure to clean up is answered: a backup that cannot be removed
//   (kRemoveFailed, emptied so that it restores nothing), a restore that
//   fails (the backup stays for the next open), a created file that cannot
//   be removed (kRemoveFailed, emptied through the held handle and left
//   marked for the next open to remove), and in a store of one file a mark
//   that cannot be cleared at commit (kWriteFailed, the file is removed).
// - So nobody removes a record that a living store holds, a file comes back
//   only from the backup of the store that held it, and no later open sees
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
  // The commit point of a transaction whose anchor this is: appends, in one
  // write, the trailer that names transaction `id` and the records of its
  // other files (their paths), and syncs it: the other records may go once
  // it answered. 0, or kWriteFailed with the trailer cut off again as far as that
  // goes (a torn trailer is never taken for one).
  [[nodiscard]] int append_trailer(std::string_view id, const std::vector<std::string>& children);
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
// Every step above reaches the disk in a rollback journal's order: a record
// before its data file is written in place, every data file and changed
// directory before the commit point, the commit point before the records go.
// A run that writes many files and proves its completion by a record of its
// own written last (the converter's status) may leave those syncs to one sync
// of the file system before that record: while deferred, stores take the
// same steps and sync nothing, and a cut before that record means the run is
// made again. In detail: a record's chunk is synced (fdatasync, and for the
// first chunk its directory fsync) before its data file is written below
// what was saved before it; before the commit
// point every data file is synced (fsync once its mark was cleared: the mark
// is the mode) and every directory in which a file was created or removed,
// or that was made; the trailer is synced before any record goes, and the
// other records' removal (one sync of the backup directory) before the
// anchor's. A chunk's bytes are synced before its seal is written, and the
// seal before the data file is: a cut before the seal's sync leaves a last
// chunk that is ignored (the file was not written below it), never a seal
// that outlived its bytes. A roll-back syncs what it wrote back before its
// record goes. A store of one file commits by the record's removal (or the
// mark's clearing), synced before the commit is answered; a sync that
// fails from the commit point on is answered kSyncFailed, also by
// commit_all. The cost of a change of one existing file: five syncs (two
// more for each further chunk, none for the record of a file never
// written); of several, about four per file, the trailer's and the
// records' removal. What a record writes is the old bytes from the lowest
// offset the change writes to the old end: nothing for an append, the
// records after a record rewritten in place, never a copy of a file that
// does not go.
void defer_syncs(bool on);
bool syncs_deferred();
// File::sync and platform::sync_dir, unless deferred.
platform::Err sync_file(platform::File& file);
platform::Err sync_directory(const std::string& dir);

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
