#include "mail/mail_receive_session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "mail/jis_to_sjis.h"
#include "mail/mail_account.h"
#include "mail/mail_folder.h"
#include "mail/mail_log.h"
#include "mail/mailbox_sync.h"
#include "mail/pop3_client.h"
#include "records/app_config.h"
#include "records/mail_setting.h"
#include "store/data_store.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

namespace {

using platform::Disposition;
using platform::Err;
using platform::File;
using platform::Share;

constexpr std::size_t kStatusMax = 255;
constexpr std::size_t kLineMax = 511;
constexpr std::size_t kCopyBlock = 8192;
constexpr const char* kLockName = "tmprecvlock";

std::string folder_relative(const std::string& user_id, int folder, std::string_view name) {
  return "user/" + user_id + "/mail/" + std::to_string(folder) + "/" + std::string(name);
}

// The store's retry loop over a step that answers the session's busy code,
// kRecvUidlBusy, which travels through the loop as the store's kBusy.
template <typename Attempt>
int retry_while_uidl_busy(const RetryPolicy& retry, Attempt&& attempt) {
  const int rc = retry_while_busy(retry, [&] {
    const int one = attempt();
    return one == kRecvUidlBusy ? kBusy : one;
  });
  return rc == kBusy ? kRecvUidlBusy : rc;
}

// Puts back a "UIDL.log" that a dead session left half-written: 0, or kRecvUidlBusy
// while a living session holds its backup, kRecvUidlOpenFailed when the restore failed.
int recover_uidl_log(const std::string& path, const std::string& relative) {
  std::string bp = backup_path_of(relative);
  BackupFound found = find_backup(bp);
  if (found == BackupFound::None) return 0;
  if (found == BackupFound::Held) return kRecvUidlBusy;
  std::vector<char> buf(kCopyBlock);
  int rc = recover_from_backup(
      {.backup_path = bp, .data_path = path, .relative = relative, .retry = MailReceiveSession::kUpdateRetry},
      buf);
  if (rc == 0) return 0;
  return rc == 1 || rc == kBusy ? kRecvUidlBusy : kRecvUidlOpenFailed;
}

int open_error_code(FileErr e) {
  if (e == FileErr::NotFound) return kRecvNoUidlLog;
  if (e == FileErr::Busy) return kRecvUidlBusy;
  return kRecvUidlOpenFailed;
}

// Reads a whole open file: 0 or kSyncReadFailed.
int read_all(File& f, std::string& out) { return mail_read_rest(f, out); }

// The words of a row that count, split at blanks in place: its six columns
// (later words are ignored).
struct RowWords {
  static constexpr std::size_t kMax = 6;
  std::array<std::string_view, kMax> word;
  std::size_t count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](std::size_t i) const { return word[i]; }
};

RowWords split_blanks(std::string_view line) {
  RowWords out;
  std::size_t i = 0;
  while (i < line.size() && out.count < RowWords::kMax) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.word[out.count++] = line.substr(start, i - start);
  }
  return out;
}

// A row as it stands in the file, without looking at its message file.
struct RowColumns : UidlRowText {
  std::size_t count = 0;  // the words the row has, up to six
};

// False for a line that is no row (no words, or a first word of "0").

bool row_columns(std::string_view line, RowColumns& out) {
  if (line.size() > kLineMax) line = line.substr(0, kLineMax);
  const RowWords words = split_blanks(line);
  if (words.empty() || words[0] == "0") return false;
  out = RowColumns{};
  out.count = words.size();
  out.file_name = words[0].substr(0, 127);
  if (words.size() > 1) out.uid = words[1].substr(0, 127);
  int* ints[] = {&out.seen, &out.is_new, &out.deleted, &out.account_id};
  for (std::size_t c = 2; c < words.size(); ++c) *ints[c - 2] = int_reading(words[c]);
  return true;
}

// Whether an entry holds what a row read held (its name aside).
bool same_row(const UidlRowText& read, const UidlEntry& e) {
  return e.uid == read.uid && e.seen == read.seen && e.is_new == read.is_new && e.deleted == read.deleted &&
         e.account_id == read.account_id;
}

UidlEntry entry_of(const RowColumns& row) {
  UidlEntry e;
  e.file_name.assign(row.file_name);
  e.unsafe_name = !mail_file_name_is_safe(e.file_name);
  e.uid.assign(row.uid);
  e.seen = row.seen;
  e.is_new = row.is_new;
  e.deleted = row.deleted;
  e.account_id = row.account_id;
  return e;
}

std::string format_row(const UidlEntry& e) {
  std::string row = e.file_name + " " + e.uid + " " + std::to_string(e.seen) + " " + std::to_string(e.is_new) + " " +
                    std::to_string(e.deleted);
  if (e.account_id != 0) row += " " + std::to_string(e.account_id);
  return row + "\r\n";
}

}  // namespace

bool mail_user_id_is_safe(std::string_view user_id) {
  return !user_id.empty() && user_id.size() <= 10 && user_id.find_first_not_of("0123456789") == std::string_view::npos &&
         user_id[0] != '0';
}

bool mail_data_file_exists(const char* name) {
  std::optional<int> user = app_logged_in_user();
  std::string rel = user ? "user/" + std::to_string(*user) + "/" + name : std::string("mail/") + name;
  return platform::exists(app_data_path(rel));
}

bool mail_recv_log_enabled() { return mail_data_file_exists("mailrecvlog"); }

// --- Paths --------------------------------------------------------------------------------

void MailReceiveSession::uidl_path(const std::string& user_id, int folder, std::string& out) const {
  folder_path(user_id, folder, kUidlLogName, out);
}

void MailReceiveSession::own_uidl_path(std::string& out) const { uidl_path(user_id_, folder_, out); }

void MailReceiveSession::folder_path(const std::string& user_id, int folder, std::string_view name,
                                     std::string& out) const {
  out = app_data_path(folder_relative(user_id, folder, name));
}

bool MailReceiveSession::drops_deleted_row(const UidlEntry& entry, int folder) const {
  // A sent message's row has no account column; a server's id may read
  // "out..." like any other text.
  return !(folder == kInboxFolder && entry.account_id != 0);
}

// --- Entries ------------------------------------------------------------------------------

void MailReceiveSession::clear() {
  entries_.clear();
  current_ = -1;
  undeleted_count_ = 0;
  new_entry_count_ = 0;
}

int MailReceiveSession::set_entry_flag(int flag) {
  if (entries_.empty()) return kRecvNoEntries;
  if (current_ < 0) return kRecvNoCurrent;
  entries_[current_].seen = flag != 0 ? 1 : 0;
  return 0;
}

void MailReceiveSession::go_to_last_undeleted() {
  current_ = -1;
  for (int i = static_cast<int>(entries_.size()) - 1; i >= 0; --i) {
    if (entries_[i].deleted == 0) {
      current_ = i;
      return;
    }
  }
}

int MailReceiveSession::take_current() {
  if (entries_.empty()) return kRecvNoEntries;
  if (current_ < 0) return kRecvNoCurrent;
  const UidlEntry& e = entries_[current_];
  current_file_name_ = e.file_name;
  current_uid_ = e.uid;
  current_seen_ = e.seen != 0 ? 1 : 0;
  current_new_ = e.is_new != 0 ? 1 : 0;
  return 0;
}

bool MailReceiveSession::current_is_deleted() const { return current_ >= 0 && entries_[current_].deleted != 0; }

int MailReceiveSession::remove_uidl_log() {
  std::string path;
  own_uidl_path(path);
  Err e = platform::remove_file(path);
  return e == Err::None || e == Err::NotFound || e == Err::PathNotFound ? 0 : kRecvUidlWriteFailed;
}

int MailReceiveSession::record_message(const std::string& user_id, int folder, MailReceiveSession& source) {
  if (entries_.empty()) {
    int rc = receive_and_load(user_id, folder, 0, -1, "", nullptr, true, true);
    if (rc != 0 && rc != kRecvNoUidlLog) return rc;
  }
  const UidlEntry* src = source.current();
  std::string uid = source.current_uid_;
  current_ = -1;
  if (src != nullptr && src->account_id != 0) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].uid == uid && entries_[i].account_id == src->account_id) {
        entries_[i].deleted = 0;
        current_ = static_cast<int>(i);
        break;
      }
    }
  }
  if (current_ < 0) {
    UidlEntry e;
    e.file_name = source.current_file_name_;
    e.unsafe_name = !mail_file_name_is_safe(e.file_name);
    e.uid = uid;
    e.account_id = int_reading(source.account_id_text_.c_str());
    try {
      entries_.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
      return kRecvNoMemory;
    }
    current_ = static_cast<int>(entries_.size()) - 1;
  }
  if (src != nullptr) {
    entries_[current_].seen = src->seen;
    entries_[current_].account_id = src->account_id;
  }
  return 0;
}

// --- POP3 ---------------------------------------------------------------------------------

int MailReceiveSession::check_mail(const std::string& user_id, int& count, MailAccount* account,
                                   const char* server_desc, int detail) {
  count = 0;
  std::unique_ptr<MailAccount> own;
  if (account == nullptr) {
    MailSetting loaded;
    MailSetting* setting = app_mail_setting();
    if (setting == nullptr) {
      loaded.clear();
      if (int rc = loaded.setting_set_user_id(user_id.c_str()); rc != 0) return rc;
      int rc = loaded.load();
      if (rc != 0 && rc != kMissing) return rc;
      setting = &loaded;
    }
    if (setting->defacc.ids().empty() && setting->defacc.count() == 0) return kRecvNoDefaultAccount;
    int first = !setting->defacc.ids().empty() ? setting->defacc.ids().front() : setting->defacc.item(0)->id();
    own = std::make_unique<MailAccount>();
    if (int rc = own->set_user_id(user_id.c_str()); rc != 0) return rc;
    if (int rc = own->load_by_id(first); rc != 0) return rc;
  }
  MailAccount& used = account != nullptr ? *account : *own;
  if (int rc = start(user_id, kInboxFolder, used, server_desc != nullptr ? server_desc : ""); rc != 0) return rc;
  int rc = detail ? pop3_msg_count_detail(count) : pop3_msg_count(count);
  // The caller's account is checked and let go at once; a session of its
  // own keeps the connection for the caller's further work.
  if (account != nullptr) pop3_close();
  if (rc == kSyncOpenFailed) return kRecvCheckOpenFailed;
  if (rc < 0 || rc > 1) return kRecvCheckFailed;
  return rc;
}

namespace {

// The entries of directories just made, in their parents, on the disk: the
// inbox a run fills must not vanish with a power cut after its commit.
bool sync_made_directories(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (platform::sync_dir(path_dir_part(dir)) != Err::None) return false;
  }
  return true;
}

}  // namespace

int MailReceiveSession::start(const std::string& user_id, int folder, MailAccount& account,
                              const char* server_desc) {
  if (!mail_user_id_is_safe(user_id)) return kRecvLockFailed;
  folder_path(user_id, folder, kLockName, lock_path_);
  recv_user_ = user_id;
  recv_folder_ = folder;
  std::string mail_dir = app_data_path("user/" + user_id + "/mail");
  release_lock();  // a run that ended with the connection shut still holds it
  const std::vector<std::string> made = missing_directories(lock_path_);
  if (file_open_exclusive_retry(lock_path_, kLockRetry, lock_) != 0) {
    return file_last_error() == FileErr::Busy ? kRecvFolderBusy : kRecvLockFailed;
  }
  if (!sync_made_directories(made)) {
    release_lock();
    return kRecvLockFailed;
  }
  std::string folder_dir = lock_path_.substr(0, lock_path_.rfind('/'));
  std::string uidl;
  uidl_path(user_id, folder, uidl);
  if (int rc = recover_uidl_log(uidl, folder_relative(user_id, folder, kUidlLogName)); rc != 0) {
    release_lock();
    return rc == kRecvUidlBusy ? kRecvFolderBusy : kRecvLockFailed;
  }
  int timeout = account.timeout().as_int();
  if (timeout <= 0) timeout = 3;
  timeout = std::min(timeout, kRecvTimeoutCapSeconds);
  std::string password = account.login_password();
  int rc = pop3_init(server_desc, account.pop3server().c_str(), account.pop3().c_str(), account.userid().c_str(),
                     password, mail_dir, folder_dir, mail_recv_log_enabled() ? 1 : 0, timeout,
                     account.apop().compare("1") == 0 ? 1 : 0);
  std::fill(password.begin(), password.end(), '\0');
  if (rc == 0) {
    pop3_open_ = true;
    return 0;
  }
  release_lock();
  if (rc == kPop3TimeoutSeen) return kRecvTimeout;
  set_pop3_error();
  if (rc == kPop3LoginFailed) return kRecvLoginRefused;
  if (rc == kPop3ConnectFailed) return kRecvConnectFailed;
  return kRecvStartFailed;
}

int MailReceiveSession::sync(MailAccount& account, long budget) {
  int delete_flag = account.sync().compare("1") == 0 ? 0 : 1;
  int unseen = 0;
  // The list is held from the run's read to its commit: a page's change
  // waits for the run (or the run for the page), and neither is lost.
  drop_kept();
  std::string path;
  uidl_path(recv_user_, recv_folder_, path);
  if (int hold = open_for_update(path, folder_relative(recv_user_, recv_folder_, kUidlLogName), true, Share::Us);
      hold != 0) {
    return hold == kRecvUidlBusy ? kRecvUidlBusy : kRecvFailed;
  }
  pop3_sync_use_held_list(&kept_, &backup_);
  int rc = pop3_sync(delete_flag, received_count_, unseen, budget);
  pop3_sync_use_held_list(nullptr, nullptr);
  const bool made = created_;
  if (created_ && rc < 0 && platform::remove_held(kept_) == Err::None) created_ = false;
  int undo = 0;
  bool durable = false;
  if (created_ && rc < 0) {
    backup_.abandon();  // the next open removes the empty list it stands for
  } else if (rc < 0 && !made) {
    undo = put_list_back();
  } else if (int gone = backup_.discard(); gone != 0) {
    // The run's commit point: a backup that cannot go is spoiled, and restores nothing.
    mail_log_write("pop3_sync: uidl backup not removed iret=[%d]\n", gone);
  } else {
    durable = platform::sync_dir(path_dir_part(backup_.path())) == Err::None;
  }
  kept_.close();
  if (rc >= 0) {
    mail_commit_run_count();  // failing, the old count stays: the next check reports mail again
    // Only once the commit point is on the disk: a record left only has
    // the next run sweep the files without rows.
    if (durable) mail_forget_run_record();
  }
  created_ = false;
  if (rc == 0) return 0;
  if (rc == 1) {
    pop3_open_ = false;
    return 1;
  }
  if (undo != 0) return undo;
  if (rc == kSyncUidlFailed) return kRecvUidlFailed;
  set_pop3_error();
  return kRecvFailed;
}

int MailReceiveSession::put_list_back() {
  // The run may have written the held list before it failed.
  std::vector<char> buf(kCopyBlock);
  if (backup_.write_back(kept_, buf) != 0) {
    backup_.abandon();  // the next open puts the list back
    return kRecvUidlWriteFailed;
  }
  if (backup_.discard() != 0) return kRecvUidlWriteFailed;
  return 0;
}

int MailReceiveSession::pop3_close() {
  if (!pop3_open_) return 0;
  pop3_open_ = false;
  // A close that failed keeps the lock until the session ends: what the
  // server did with the session's deletions is not known.
  if (pop3_shut() != 0) return kRecvQuitFailed;
  release_lock();
  return 0;
}

int MailReceiveSession::smtp_close() {
  if (!smtp_open_) return 0;
  smtp_open_ = false;
  int rc = smtp_shut(smtp_mode_);
  smtp_mode_ = 0;
  if (rc != 0) {
    set_smtp_error();
    return kRecvSmtpShutFailed;
  }
  return 0;
}

namespace {
std::string status_of(const char* reply) {
  std::string raw = reply != nullptr ? reply : "";
  if (raw.size() > kStatusMax) raw.resize(kStatusMax);
  std::string out = jis_to_sjis(raw);
  if (out.size() > kStatusMax) out.resize(kStatusMax);
  return out;
}
}  // namespace

void MailReceiveSession::set_pop3_error() { status_message_ = status_of(pop3_last_reply()); }
void MailReceiveSession::set_smtp_error() { status_message_ = status_of(smtp_last_reply()); }

// --- "UIDL.log" ---------------------------------------------------------------------------

int MailReceiveSession::receive_and_load(const std::string& user_id, int folder, int receive, long budget,
                                         const char* server_desc, MailAccount* account, bool load,
                                         bool keep_open) {
  int synced = 0;
  if (folder == kInboxFolder && receive && account != nullptr) {
    if (int rc = start(user_id, folder, *account, server_desc != nullptr ? server_desc : ""); rc != 0) return rc;
    synced = sync(*account, budget);
    if (synced < 0) return synced;
  } else {
    receive = 0;
  }
  user_id_ = user_id;
  folder_ = folder;
  if (load) {
    if (int rc = read_uidl_log(user_id, folder, receive != 0, keep_open); rc != 0) return rc;
  }
  return synced;
}

int MailReceiveSession::load_uidl(const std::string& user_id, int folder, bool keep_open) {
  user_id_ = user_id;
  folder_ = folder;
  return read_uidl_log(user_id, folder, false, keep_open);
}

int MailReceiveSession::open_for_update(const std::string& path, const std::string& relative, bool create,
                                        Share share) {
  // A list another session or a receive holds is waited for like any held
  // file.
  return retry_while_uidl_busy(kUpdateRetry, [&] { return try_open_for_update(path, relative, create, share); });
}

int MailReceiveSession::try_open_for_update(const std::string& path, const std::string& relative, bool create,
                                            Share share) {
  if (int rc = recover_uidl_log(path, relative); rc != 0) return rc;
  created_ = false;
  made_dirs_.clear();
  File f;
  Err e = platform::open_file(path, share, Disposition::OpenExisting, f);
  if (e == Err::Busy || e == Err::Denied) return kRecvUidlBusy;
  const std::string bp = backup_path_of(relative);
  if ((e == Err::NotFound || e == Err::PathNotFound) && create) {
    // The backup stands for the new file (and its new directories) until
    // the list is written.
    std::vector<std::string> dirs = missing_directories(path);
    Err b = backup_.create(bp, relative, BackupOf::Created, dirs);
    if (b != Err::None) return b == Err::Exists ? kRecvUidlBusy : kRecvUidlOpenFailed;
    // On the disk before the file it stands for: a cut never keeps a list
    // that no record can take back.
    if (backup_.make_durable() != 0) {
      (void)backup_.discard();
      return kRecvUidlOpenFailed;
    }
    e = Err::None;
    for (const std::string& dir : dirs) {
      e = platform::make_dir(dir);
      if (e != Err::None && e != Err::Exists) break;
      e = Err::None;
    }
    if (e == Err::None) e = platform::open_file(path, share, Disposition::CreateNew, f);
    if (e != Err::None) {
      // The failure is answered; an empty folder or spoiled backup left restores nothing.
      (void)remove_made_directories(dirs);
      (void)backup_.discard();
      return kRecvUidlOpenFailed;
    }
    created_ = true;
    made_dirs_ = std::move(dirs);
    kept_ = std::move(f);
    return 0;
  }
  if (e != Err::None) return open_error_code(file_err_of(e));
  // The record saves nothing yet: each write saves the old bytes it
  // overwrites first (write_list_in_place).
  Err b = backup_.create(bp, relative, BackupOf::Existing, {});
  if (b != Err::None) return b == Err::Exists ? kRecvUidlBusy : kRecvUidlOpenFailed;
  kept_ = std::move(f);
  return 0;
}

int MailReceiveSession::read_uidl_log(const std::string& user_id, int folder, bool recount, bool keep_open) {
  if (!mail_user_id_is_safe(user_id)) return kRecvUidlOpenFailed;
  drop_kept();
  clear();
  DataStore store;
  MailFolderInfo info;
  bool new_record = false;
  if (recount) {
    if (int rc = info.set_owner(user_id.c_str()); rc != 0) return rc;
    int rc = store.load_by_id(info, folder);
    // Read only: nothing to commit.
    (void)store.close_all_files();
    if (rc == 0) {
      rc = store.open_update_record(info, folder);
    } else if (rc == kMissing) {
      // A new inbox: its record is made with the counts of this read.
      info.clear();
      new_record = true;
      rc = store.open_update_or_create(info);
      if (rc == 0) rc = store.add_record(info, nullptr, std::to_string(folder).c_str());
    }
    if (rc != 0) return rc;
  }
  uidl_path(user_id, folder, uidl_path_);
  uidl_relative_ = folder_relative(user_id, folder, kUidlLogName);
  // Read into the session's own text: the rows as read point into it.
  read_rows_.clear();
  std::string& text = read_text_;
  int rc = 0;
  if (keep_open) {
    rc = open_for_update(uidl_path_, uidl_relative_, false);
    if (rc == 0 && read_all(kept_, text) != 0) rc = kRecvUidlOpenFailed;
  } else {
    // A list held for rewriting is waited for like any held file.
    rc = retry_while_uidl_busy(kReadRetry, [&] { return recover_uidl_log(uidl_path_, uidl_relative_); });
    File f;
    if (rc == 0 && file_open_read_retry(uidl_path_, kReadRetry, false, f) != 0) {
      rc = open_error_code(file_last_error());
    }
    if (rc == 0 && read_all(f, text) != 0) rc = kRecvUidlOpenFailed;
  }
  // What a read not held saw, so that a later write keeps what others changed.
  if (rc == 0) rc = parse_uidl_text(text, user_id, folder, recount, &info, keep_open ? nullptr : &read_rows_);
  // What a held read saw is what the list holds until this session writes it.
  if (rc == 0 && keep_open) held_text_ = std::move(text);
  if (rc != 0 || keep_open) forget_read_rows();
  if (rc == 0 && recount) {
    rc = new_record ? store.write_object(info) : store.save_record(info, folder, nullptr);
    if (rc == 0) {
      store.commit();
      rc = store.close(info);
    }
  }
  if (rc != 0) {
    store.mark_failed();
    drop_kept();
    return rc;
  }
  if (keep_open && kept_.seek(0) != Err::None) {
    drop_kept();
    return kRecvRewindFailed;
  }
  current_ = entries_.empty() ? -1 : 0;
  return 0;
}

namespace {

// The size of a listed message file: 0 with its size, 1 missing, kMessageStatFailed when it
// cannot be examined.
int message_size(const std::string& path, std::int64_t& size) {
  size = 0;
  platform::Stat st;
  Err se = platform::stat_path(path, st);
  if (se == Err::NotFound || se == Err::PathNotFound) return 1;
  if (se != Err::None) return kMessageStatFailed;
  size = st.size;
  return 0;
}

}  // namespace

int MailReceiveSession::parse_uidl_text(std::string_view text, const std::string& user_id, int folder,
                                        bool recount, MailFolderInfo* info, std::vector<UidlRowText>* read) {
  // The folder's counts are made from the list itself, so that no run that
  // died between its commit and this recount leaves them wrong for good.
  long long total_size = 0;
  int total_count = 0;
  int unread = 0;
  try {
    const std::size_t rows = uidl_line_bound(text);
    entries_.reserve(entries_.size() + rows);
    if (read != nullptr) read->reserve(read->size() + rows);
  } catch (const std::bad_alloc&) {
    return kRecvNoMemory;
  }
  UidlLineReader lines(text);
  RowColumns row;
  for (std::string_view line; lines.next(line);) {
    if (!row_columns(line, row)) continue;
    UidlEntry e;
    try {
      e = entry_of(row);
    } catch (const std::bad_alloc&) {
      return kRecvNoMemory;
    }
    bool error = false;
    bool examined = false;
    std::int64_t size = 0;
    if (row.count > 3 && e.is_new != 0) {
      examined = true;
      // A missing message counts as deleted, unless the deleted column says.
      bool missing = e.unsafe_name;
      if (!e.unsafe_name) {
        std::string path;
        folder_path(user_id, folder, e.file_name, path);
        const int found = message_size(path, size);
        missing = found == 1;
        error = found < 0;
      }
      if (missing && row.count <= 4) e.deleted = 1;
      ++new_entry_count_;
    }
    if (row.count > 4) {
      if (e.deleted == 0 && error) return kRecvExamineFailed;
      if (e.deleted == 0) ++undeleted_count_;
    }
    if (recount && e.deleted == 0) {
      if (!examined && !e.unsafe_name) {
        std::string path;
        folder_path(user_id, folder, e.file_name, path);
        message_size(path, size);
      }
      total_size += size;
      ++total_count;
      if (e.seen == 0) ++unread;
    }
    // Room for both was taken above.
    if (read != nullptr) read->push_back({row.file_name, row.uid, e.seen, e.is_new, e.deleted, e.account_id});
    entries_.push_back(std::move(e));
  }
  if (recount) {
    if (int rc = info->size().set(std::to_string(total_size).c_str()); rc != 0) return rc;
    info->count().set_int(total_count);
    info->closemail().set_int(unread);
  }
  return 0;
}

int MailReceiveSession::write_uidl_log() {
  if (entries_.empty()) return kRecvNoEntries;
  own_uidl_path(uidl_path_);
  uidl_relative_ = folder_relative(user_id_, folder_, kUidlLogName);
  if (!kept_.is_open()) {
    if (int rc = open_for_update(uidl_path_, uidl_relative_, true); rc != 0) {
      return rc == kRecvUidlBusy ? kRecvUidlBusy : kRecvUidlOpenFailed;
    }
    held_text_.emplace();  // a list made new holds nothing
    // The list was read without holding it: a receive or another page may
    // have changed it since.
    if (!read_rows_.empty() || !created_) {
      std::string now;
      if (kept_.seek(0) != Err::None || read_all(kept_, now) != 0 || kept_.seek(0) != Err::None) {
        drop_kept();
        return kRecvUidlOpenFailed;
      }
      if (int rc = merge_changes_of_others(now); rc != 0) {
        drop_kept();
        return rc;
      }
      held_text_ = std::move(now);
    }
  }
  forget_read_rows();
  std::string was;
  if (held_bytes(was) != 0) {
    drop_kept();
    return kRecvUidlOpenFailed;
  }
  File f = std::move(kept_);
  std::string text;
  std::vector<std::string> to_remove;
  int written = 0;
  for (const UidlEntry& e : entries_) {
    if (e.deleted != 0) {
      // Only message files go: a row may name any file of the folder.
      if (mail_is_message_file_name(e.file_name)) to_remove.push_back(e.file_name);
      // A row whose file would be left is kept, so no file goes unlisted.
      if (drops_deleted_row(e, folder_) && !e.unsafe_name) continue;
    }
    text += format_row(e);
    ++written;
  }
  // Only the bytes from the first that changes on are saved and written.
  const InPlaceWrite wrote = write_list_in_place(f, backup_, was, text);
  int rc = 0;
  if (wrote == InPlaceWrite::CutFailed) {
    rc = kRecvUidlCutFailed;
  } else if (wrote != InPlaceWrite::Done) {
    rc = kRecvUidlWriteFailed;
  }
  if (rc != 0) {
    std::vector<char> buf(kCopyBlock);
    if (created_) {
      if (platform::remove_held(f) == Err::None) {
        f.close();
        // The failure is answered; an empty folder left is never read.
        (void)remove_made_directories(made_dirs_);
        (void)backup_.discard();
      } else {
        backup_.abandon();  // the next open removes the file
      }
    } else if (backup_.write_back(f, buf) == 0) {
      (void)backup_.discard();
    } else {
      backup_.abandon();  // the next open puts the list back
    }
    return rc;
  }
  // The list is written: a backup that cannot go is spoiled and restores nothing.
  (void)backup_.discard();
  f.close();
  // The files go only once the list no longer needs them.
  for (const std::string& name : to_remove) {
    std::string path;
    folder_path(user_id_, folder_, name, path);
    // One left is named by no row and never listed.
    (void)platform::remove_file(path);
  }
  // An empty list left reads as no rows.
  if (written == 0) (void)platform::remove_file(uidl_path_);
  return 0;
}

int MailReceiveSession::held_bytes(std::string& out) {
  std::optional<std::string> read = std::move(held_text_);
  held_text_.reset();
  // Only the holder writes a held list: a text of the file's size is its bytes.
  if (read && kept_.size() == static_cast<std::int64_t>(read->size())) {
    out = std::move(*read);
    return 0;
  }
  return kept_.seek(0) == Err::None && read_all(kept_, out) == 0 ? 0 : kRecvUidlOpenFailed;
}

void MailReceiveSession::forget_read_rows() {
  read_rows_ = {};
  read_text_ = {};
}

int MailReceiveSession::merge_changes_of_others(std::string_view now) {
  try {
    // Rows by file name (the first of a name counts), as read and as the file holds them now.
    std::unordered_map<std::string_view, std::size_t> read_at;
    read_at.reserve(read_rows_.size());
    for (std::size_t i = 0; i < read_rows_.size(); ++i) read_at.emplace(read_rows_[i].file_name, i);
    std::vector<UidlEntry> current;
    std::unordered_map<std::string_view, std::size_t> current_at;
    UidlLineReader lines(now);
    RowColumns row;
    for (std::string_view line; lines.next(line);) {
      if (!row_columns(line, row)) continue;
      current.push_back(entry_of(row));
      current_at.emplace(row.file_name, current.size() - 1);
    }
    const std::string current_name = current_ >= 0 ? entries_[current_].file_name : std::string();
    std::vector<UidlEntry> merged;
    std::unordered_set<std::string_view> mine;
    for (const UidlEntry& e : entries_) {
      mine.insert(e.file_name);
      auto read = read_at.find(e.file_name);
      if (read == read_at.end()) {
        merged.push_back(e);  // added here
        continue;
      }
      const bool changed_here = !same_row(read_rows_[read->second], e);
      auto there = current_at.find(e.file_name);
      if (there != current_at.end()) {
        merged.push_back(changed_here ? e : current[there->second]);
      } else if (changed_here) {
        merged.push_back(e);  // gone from the file, but changed here
      }
    }
    // Rows others added since this read (a receive's new messages).
    for (const UidlEntry& c : current) {
      if (mine.count(c.file_name) == 0 && read_at.count(c.file_name) == 0) merged.push_back(c);
    }
    entries_ = std::move(merged);
    current_ = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!current_name.empty() && entries_[i].file_name == current_name) {
        current_ = static_cast<int>(i);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return kRecvNoMemory;
  }
  return 0;
}

void MailReceiveSession::drop_kept() {
  held_text_.reset();
  if (!kept_.is_open()) return;
  // Nothing was written through the handle since it was backed up.
  // A backup that cannot go is spoiled and restores nothing: the list stays as it is.
  (void)backup_.discard();
  kept_.close();
}

MailReceiveSession::~MailReceiveSession() {
  clear();
  smtp_close();
  pop3_close();
  release_lock();
  drop_kept();
}

}  // namespace tlv
