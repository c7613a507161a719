// The inbox's files and the operations that keep them in step with the POP3
// server: the message files, "UIDL.log" (one row per message) with its
// rotation copies, and "MSGCNT.log" (the server's count at the last check).
// All work on the open session of pop3_client.h and its mailbox folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/pop3_client.h"
#include "platform/platform.h"
#include "store/backup_file.h"

namespace tlv {

inline constexpr const char* kUidlLogName = "UIDL.log";
inline constexpr const char* kUidlNewName = "UIDL.new";
inline constexpr const char* kUidlOldName = "UIDL.old";
inline constexpr const char* kMsgCountName = "MSGCNT.log";
// The names of the message files a receive run creates, one a line, each
// written once its file exists: what a run that died leaves is known from it.
inline constexpr const char* kUidlRunName = "UIDL.run";
// Delete mode: the server ids of stored messages whose deletion on the server
// is not known to be done (no QUIT accepted yet), one row "<file name>
// <server id> <server description>" each. A later run finds them there and
// deletes them without storing them again.
inline constexpr const char* kUidlPendingName = "UIDL.del";
inline constexpr std::size_t kMessageFileNameLength = 18;

// 1 new mail, 0 none, or a code (kPop3TimeoutSeen, kSyncStatFailed,
// kSyncOpenFailed, kSyncReadFailed, kSyncWriteFailed).
int pop3_msg_count(int& count);
// Messages on the server without a row of this account: 1 when some, 0, or
// a code (kPop3TimeoutSeen, kSyncStatFailed, kSyncUidlFailed, kSyncOpenFailed,
// kSyncReadFailed, kSyncExamineFailed).
int pop3_msg_count_detail(int& count);
// The receive run: retrieves the new messages (all of them with the delete
// flag, which then deletes them on the server), rewrites "UIDL.log" and
// writes "MSGCNT.log". A negative budget means no limit. 0, 1 (a message did
// not fit the budget; the session is shut), or a code. On a failure the
// three files are as they were and, with the delete flag, the session is
// marked so that the server deletes nothing.
int pop3_sync(int delete_flag, int& new_count, int& new_unseen, long budget);
// The receive session's hold of "UIDL.log" and the backup it holds for it
// (nullptr: none): while set, a run reads the list through it and writes its
// new list into it in place, where the backup saves what the write
// overwrites and puts it back after a failure or a death; without it the run
// renames its new list into place.
void pop3_sync_use_held_list(platform::File* list, HeldBackup* backup);
// Removes the run's record once its list is committed (the holder of a held
// list calls it after its own commit).
void mail_forget_run_record();
// Puts the run's new "MSGCNT.log" in place once its held list is committed:
// 0 or kSyncRenameFailed.
int mail_commit_run_count();
// Retrieves message `number` into folder/name, a file it creates (Exists is
// a failure, kRetrOpenFailed). 0, kRetrTooLarge for the bytes left, or a code; a message not
// stored whole leaves no file.
int pop3_retr(int number, int& seen, const std::string& name, const std::string& folder, long budget,
              long& left);

int pop3_read_msg_count(int& count, int& flag);
int pop3_write_msg_count(int count, int flag);

// The next message file name: local date and time to the second and a
// counter of that second, 18 digits.
std::string mail_new_file_name();
// Creates a message file in folder with a fresh name (exclusive create: a
// name taken by another process moves on to the next counter).
int mail_reserve_message_file(const std::string& folder, std::string& name, platform::File& out);
// Forgets the name counter (tests).
void mail_reset_file_names();
// Whether a name read from "UIDL.log" may be used as a file name in the
// folder: no path separator, no "..", no control byte.
bool mail_file_name_is_safe(std::string_view name);
// A name as mail_new_file_name makes them: 18 digits.
bool mail_is_message_file_name(std::string_view name);
// Removes the message files a receive run that died created and no list
// names (from its own record), then the record and the run's staging files.
// Only under the inbox's lock, where no run is active.
void mail_sweep_dead_run();

// How a write of a held list in place went.
enum class InPlaceWrite { Done, SaveFailed, WriteFailed, CutFailed };
// Writes `text` over the held list `f`, whose bytes are `was` at least up to
// where the two first differ: `backup` saves the old bytes from there on
// first (on the disk before the list changes), then only the rest of `text`
// is written there and the list cut to its size. An append saves no old
// bytes, and a list that holds `text` already is not written at all.
InPlaceWrite write_list_in_place(platform::File& f, HeldBackup& backup, std::string_view was,
                                 std::string_view text);

// Reads an open file from where it stands to its end: 0 or kSyncReadFailed.
// The room is taken once from the file's size.
int mail_read_rest(platform::File& f, std::string& out);

// Cuts trailing LF, CR and blanks, never the first two bytes.
void mail_trim_right(std::string& line);
// 0 when the line starts with the header text, letters in any case; else kHeaderDiffers.
int mail_header_match(std::string_view line, std::string_view header);

// The lines of a "UIDL.log" text, each without its LF or CR LF; a last line
// without LF is a line like any other. Every reader of the list cuts it so.
std::vector<std::string_view> uidl_lines(std::string_view text);
// The same lines one at a time, in place: nothing is allocated.
class UidlLineReader {
 public:
  explicit UidlLineReader(std::string_view text) : rest_(text) {}
  // False after the last line.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
};
// How many lines uidl_lines gives at most: the text's LFs, and one more.
std::size_t uidl_line_bound(std::string_view text);
// The rows of a "UIDL.log" text and the text of one row as the receive run
// writes it.
std::vector<UidlRow> uidl_rows_parse(std::string_view text);
std::string uidl_row_format(const UidlRow& row, int new_column);

}  // namespace tlv
