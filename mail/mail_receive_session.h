// One user's mail folder as a receive or a message page works on it: the
// inbox's lock file "tmprecvlock" held while a POP3 connection is open, the
// check for new mail and the receive run, and the folder's "UIDL.log" as a
// list of entries that can be read, changed and written back under a held
// backup (a dead process's half-written list is put back by the next open).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/codes.h"
#include "platform/platform.h"
#include "store/backup_file.h"
#include "store/retry_policy.h"

namespace tlv {

class MailAccount;

// One row of "UIDL.log".
struct UidlEntry {
  std::string file_name;
  std::string uid;
  int seen = 0;
  int is_new = 0;
  int deleted = 0;
  int account_id = 0;
  bool unsafe_name = false;  // a name that is no plain file name: its file is never touched
};

// One row of "UIDL.log" as a text holds it: the texts are views into it.
struct UidlRowText {
  std::string_view file_name;
  std::string_view uid;
  int seen = 0;
  int is_new = 0;
  int deleted = 0;
  int account_id = 0;
};

// The longest time-out a check waits on one reply line, whatever the
// account asks for: one unreachable server must not hold a page for long.
inline constexpr int kRecvTimeoutCapSeconds = 30;

class MailReceiveSession {
 public:
  MailReceiveSession() = default;
  virtual ~MailReceiveSession();
  MailReceiveSession(const MailReceiveSession&) = delete;
  MailReceiveSession& operator=(const MailReceiveSession&) = delete;

  // user/<user id>/mail/<n>/UIDL.log in the data directory.
  virtual void uidl_path(const std::string& user_id, int folder, std::string& out) const;
  virtual void own_uidl_path(std::string& out) const;
  // The current entry's seen column: 0, kRecvNoEntries, kRecvNoCurrent.
  virtual int set_entry_flag(int flag);
  virtual int remove_uidl_log();
  // Records the current message of `source` (moved into this folder).
  virtual int record_message(const std::string& user_id, int folder, MailReceiveSession& source);
  virtual void folder_path(const std::string& user_id, int folder, std::string_view name, std::string& out) const;
  // Whether a deleted row leaves the list at once: all but the inbox's
  // server messages, which keep their row until a receive run expires it.
  virtual bool drops_deleted_row(const UidlEntry& entry, int folder) const;

  // 1 new mail, 0 none, or a code. Without an account the user's first
  // default account is used and the connection stays open.
  int check_mail(const std::string& user_id, int& count, MailAccount* account, const char* server_desc,
                 int detail);
  int start(const std::string& user_id, int folder, MailAccount& account, const char* server_desc);
  int sync(MailAccount& account, long budget);
  int pop3_close();
  int smtp_close();
  int receive_and_load(const std::string& user_id, int folder, int receive, long budget, const char* server_desc,
                       MailAccount* account, bool load, bool keep_open);
  int load_uidl(const std::string& user_id, int folder, bool keep_open);
  int read_uidl_log(const std::string& user_id, int folder, bool recount, bool keep_open);
  int write_uidl_log();
  void go_to_last_undeleted();
  int take_current();
  bool current_is_deleted() const;
  void set_pop3_error();
  void set_smtp_error();

  // Empties the entry list (the current entry goes with it).
  void clear();

  const std::vector<UidlEntry>& entries() const { return entries_; }
  std::vector<UidlEntry>& entries() { return entries_; }
  const UidlEntry* current() const { return current_ < 0 ? nullptr : &entries_[current_]; }
  int undeleted_count() const { return undeleted_count_; }
  int new_entry_count() const { return new_entry_count_; }
  const std::string& status_message() const { return status_message_; }
  const std::string& current_file_name() const { return current_file_name_; }
  const std::string& current_uid() const { return current_uid_; }
  int current_seen() const { return current_seen_; }
  int current_new() const { return current_new_; }
  int received_count() const { return received_count_; }
  bool pop3_open() const { return pop3_open_; }
  bool holds_lock() const { return lock_.is_open(); }
  bool keeps_uidl_log() const { return kept_.is_open(); }
  const std::string& user_id() const { return user_id_; }
  int folder() const { return folder_; }
  // The account id of the current message, as the mail pages set it.
  void set_account_id_text(std::string text) { account_id_text_ = std::move(text); }

  // How the lock and "UIDL.log" opens wait for a holder: as a store does,
  // but an update of the list waits twice as many tries (tests shorten the
  // sleep through the platform hook, not these).
  static constexpr RetryPolicy kLockRetry{};
  static constexpr RetryPolicy kReadRetry{};
  static constexpr RetryPolicy kUpdateRetry{.tries = 2 * RetryPolicy{}.tries};

 private:
  int open_for_update(const std::string& path, const std::string& relative, bool create,
                      platform::Share share = platform::Share::U);
  int try_open_for_update(const std::string& path, const std::string& relative, bool create,
                          platform::Share share);
  // Appends the rows of `text` to the entries, and to `read` when given
  // (each as the entry reads it, its texts in `text`).
  int parse_uidl_text(std::string_view text, const std::string& user_id, int folder, bool recount,
                      class MailFolderInfo* info, std::vector<UidlRowText>* read);
  void forget_read_rows();
  // The held list's bytes as they stand: those its held read saw, else read
  // again through the handle. 0 or kRecvUidlOpenFailed.
  int held_bytes(std::string& out);
  void release_lock() { lock_.close(); }
  void drop_kept();
  // Writes the held list back from its backup after a failed run: 0, or
  // kRecvUidlWriteFailed with the backup left for the next open.
  int put_list_back();
  // Puts onto this session's list what others changed in the file since it
  // was read (`now`: the file's bytes): rows this session left alone take
  // the file's version, rows added there are kept. 0 or a code.
  int merge_changes_of_others(std::string_view now);

  int undeleted_count_ = 0;
  int new_entry_count_ = 0;
  std::string current_file_name_;
  std::string user_id_;
  int folder_ = 0;
  std::string account_id_text_;
  int current_seen_ = 0;
  int current_new_ = 0;
  std::string status_message_;
  bool pop3_open_ = false;
  bool smtp_open_ = false;
  int smtp_mode_ = 0;
  std::vector<UidlEntry> entries_;
  int current_ = -1;
  std::string lock_path_;
  std::string current_uid_;
  platform::File lock_;
  std::string uidl_path_;
  std::string uidl_relative_;
  platform::File kept_;
  HeldBackup backup_;
  bool created_ = false;  // the kept file was made by this session
  std::vector<std::string> made_dirs_;  // and these directories for it
  int received_count_ = 0;
  // The list's bytes as a read not held saw them, and its rows as read, in
  // file order: what a write compares each entry of the same name with.
  std::string read_text_;
  std::vector<UidlRowText> read_rows_;
  // The bytes of the kept list as read under this hold, nothing written
  // through it since: what a write finds its first changed byte against.
  std::optional<std::string> held_text_;
  std::string recv_user_;  // whose folder start() opened
  int recv_folder_ = 0;
};

// Whether user/<id>/<name> of the logged-in user (mail/<name> for a guest)
// exists in the data directory.
bool mail_data_file_exists(const char* name);
// The marker file "mailrecvlog" switches on MAIL.log.
bool mail_recv_log_enabled();
// A user id used in a folder path: a positive decimal number.
bool mail_user_id_is_safe(std::string_view user_id);

}  // namespace tlv
