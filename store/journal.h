// The rollback journal of one store's change of several files.
//
// One file in the backup directory per transaction, "jrn" and 16 hex digits
// of the transaction's id. It holds, for each file the change writes in
// place, the file's old length and the old bytes of the region its writes
// overwrite (none for an append), and for each file the change creates only
// its name. Entries come in groups; a group counts once its seal is on the
// disk, and the seal is written only after the group's bytes (and the
// directory that names the journal and the change's records) were synced:
//
//   [seal 1][TLVJOURNAL <id>\n entry...][seal 2][entry...]...
//   seal:  "TLVGROUP <payload length, 20 digits> <crc> <check>\n", written
//          as zeros with its group and overwritten once, after the sync
//   entry: "TLVFILE <E|C> <old length> <from> <end> <path length>\n" (20
//          digits each), the relative path (of a created file followed by
//          "\n" and each directory made for it), then the old bytes [from, end)
//
// crc is the CRC-32C of the group's payload, check that of the seal up to
// it. A seal that reads as zeros, or as its first bytes followed by zeros
// (a cut before its sync), ends the journal: no data file was written after
// that group was gathered. A whole seal whose bytes or payload fail their
// check is damage on the disk: the journal is never played back and stays
// for the administrator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tlv {

// The journal path of transaction `txn_id` in the backup directory.
std::string journal_path_of(std::string_view txn_id);
// Whether `name` (a file name, no directory) has a journal's form.
bool is_journal_name(std::string_view name);

enum class JournalEntryKind { Existing, Created };

// One entry of a sealed group, as read back.
struct JournalEntry {
  JournalEntryKind kind = JournalEntryKind::Existing;
  std::string relative;
  std::int64_t old_length = 0;
  std::int64_t from = 0;
  std::int64_t end = 0;  // the old bytes saved are those of [from, end)
  std::int64_t at = 0;   // where they begin in the journal
  std::vector<std::string> dirs;  // of a created file: the directories made for it (data paths)
};

// A journal written by its living store, held for update while it lives.
class Journal {
 public:
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  // Creates the journal new (Exists when the name is taken).
  platform::Err create(const std::string& path, std::string_view txn_id);
  // Adds to the open group the old state of the data file at `relative`:
  // its old length and its old bytes [from, end), read through `data` (its
  // own bytes when it holds writes). 0, kNoMemory or kBackupCopyFailed.
  int add_existing(std::string_view relative, platform::File& data, std::int64_t old_length, std::int64_t from,
                   std::int64_t end, std::vector<char>& buf);
  // Adds to the open group a file the change creates, with the directories
  // (data paths) made for it.
  int add_created(std::string_view relative, const std::vector<std::string>& dirs);
  // Makes the open group count: its bytes synced, the backup directory
  // synced, then its seal written and synced. Nothing to seal: 0. On a
  // failure the group is cut off again: kBackupCopyFailed.
  [[nodiscard]] int seal_group();
  // Removes the journal while holding it and lets it go: the commit point,
  // once the directory is synced. kRemoveFailed leaves it held: the change
  // is not committed, and the caller puts its files back.
  [[nodiscard]] int discard();
  // Lets go of the journal and leaves it on the disk.
  void abandon() { file_.close(); }
  // Whether a group was sealed: only then can a data file have been written
  // after it, and only then does its removal need a sync.
  bool sealed_any() const { return !first_; }
  // Writes the old bytes of every sealed entry of `relative` back over
  // `target`, cuts it to its old length and syncs it (a roll-back of the
  // living store). Nothing sealed for it: 0, nothing done.
  [[nodiscard]] int play_back(std::string_view relative, platform::File& target, std::vector<char>& buf);
  // Whether a sealed entry saves `relative` from offset 0 (a removed file
  // comes back whole from it).
  bool saves_whole(std::string_view relative) const;

 private:
  // Opens a group at the end when none is open: the zeros of its seal (and
  // in the first group the journal's first line).
  int open_group();
  int append(std::string_view bytes);

  platform::File file_;
  std::string path_;
  std::string txn_;
  std::int64_t end_ = 0;       // where the next byte goes
  std::int64_t seal_at_ = -1;  // the open group's seal, -1 when none is open
  std::uint32_t crc_ = 0;      // of the open group's payload so far
  bool first_ = true;          // no group sealed yet
  std::vector<JournalEntry> open_entries_;    // of the open group
  std::vector<JournalEntry> sealed_entries_;  // of the sealed groups
};

// What a journal on the disk holds: its transaction and the entries of its
// sealed groups (sealed false when none was sealed).
struct JournalRead {
  std::string txn;
  bool sealed = false;
  std::vector<JournalEntry> entries;
};
// Reads the journal held in `journal`: 0, kBackupDamaged (a whole seal or
// payload failing its check), kOpenFailed (a read failed).
int read_journal(platform::File& journal, JournalRead& out, std::vector<char>& buf);
// Writes the entry's old bytes back over `target` at their offset and cuts
// it to the old length. Played again, it leaves the same file. 0,
// kSeekFailed, kWriteFailed, kTruncateFailed, kOpenFailed (a read failed).
int play_back_entry(platform::File& journal, const JournalEntry& entry, platform::File& target,
                    std::vector<char>& buf);

}  // namespace tlv
