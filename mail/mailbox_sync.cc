#include "mail/mailbox_sync.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "mail/mail_log.h"

namespace tlv {

namespace {

using platform::Disposition;
using platform::Err;
using platform::File;
using platform::Share;

constexpr const char* kUidlStageName = "UIDL.tmp";
constexpr const char* kMsgCountStageName = "MSGCNT.tmp";
constexpr const char* kPendingStageName = "UIDL.deltmp";
// read_whole's answer for a file that is not there: not an error.
constexpr int kFileAbsent = 1;
// The block a backup copies the old bytes of a held list in.
constexpr std::size_t kBackupBlock = 8192;

std::string folder_file(const std::string& name) { return pop3_folder() + "/" + name; }

// Makes the inbox folder's names (files created, renamed, removed) durable:
// 0 or -12.
int sync_folder() { return platform::sync_dir(pop3_folder()) == Err::None ? 0 : kSyncRenameFailed; }

// The receive session's hold of "UIDL.log" for the next run and its
// backup, or none.
struct HeldList {
  File* file = nullptr;
  HeldBackup* backup = nullptr;
};

HeldList& held_list() {
  static HeldList held;
  return held;
}

}  // namespace

int mail_read_rest(File& f, std::string& out) {
  out.clear();
  // One byte more than the file holds past the position: the read that
  // finds the end needs no more room. A file that grew since still reads
  // to its end.
  const std::int64_t size = f.size();
  const std::int64_t at = f.tell();
  std::size_t room = size >= 0 && at >= 0 && size > at ? static_cast<std::size_t>(size - at) + 1 : 8192;
  for (;;) {
    const std::size_t held = out.size();
    if (held == room) room *= 2;
    out.resize(room);
    const long got = f.read(out.data() + held, room - held);
    out.resize(held + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return kSyncReadFailed;
    if (got == 0) return 0;
  }
}

namespace {

// Reads the held list whole: 0 or kSyncReadFailed.
int read_held(File& f, std::string& out) {
  out.clear();
  return f.seek(0) != Err::None ? kSyncReadFailed : mail_read_rest(f, out);
}

// Writes the held list in place over `was` (what it holds up to where the
// two first differ) and syncs it (the holder's commit point follows): 0 or
// kInPlaceWriteFailed.
int write_held(std::string_view bytes, std::string_view was) {
  const HeldList& held = held_list();
  if (write_list_in_place(*held.file, *held.backup, was, bytes) != InPlaceWrite::Done) return kInPlaceWriteFailed;
  return held.file->sync() == Err::None ? 0 : kInPlaceWriteFailed;
}

// --- Names ------------------------------------------------------------------------------

struct NameCounter {
  std::string second;  // the 14 digits of the last name's second
  int count = 0;
};

NameCounter& name_counter() {
  static NameCounter c;
  return c;
}

// --- Whole small files ------------------------------------------------------------------

// Reads a whole file: 0, kFileAbsent, kSyncOpenFailed, kSyncReadFailed.
int read_whole(const std::string& path, std::string& out, Share share = Share::R) {
  out.clear();
  File f;
  Err e = platform::open_file(path, share, Disposition::OpenExisting, f);
  if (e == Err::NotFound || e == Err::PathNotFound) return kFileAbsent;
  if (e != Err::None) return kSyncOpenFailed;
  return mail_read_rest(f, out);
}

// Writes a complete file beside its final name, its bytes on the disk before
// a rename may put it in place: 0, kSyncOpenFailed not created, kSyncWriteFailed
// not written (nothing
// is left behind).
int write_stage(const std::string& path, std::string_view data) {
  Err e = platform::remove_file(path);
  if (e != Err::None && e != Err::NotFound) return kSyncOpenFailed;
  File f;
  if (platform::open_file(path, Share::U, Disposition::CreateNew, f) != Err::None) return kSyncOpenFailed;
  if (f.write_all(data.data(), data.size()) != Err::None || f.sync() != Err::None) {
    // A stage left is replaced by the next write.
    (void)platform::remove_held(f);
    return kSyncWriteFailed;
  }
  return 0;
}

// Puts the earlier bytes of a file back (or removes it when it was absent): 0 or kSyncOpenFailed.
int restore_file(const std::string& path, const std::string& stage, bool existed, const std::string& bytes) {
  if (!existed) {
    const Err e = platform::remove_file(path);
    return e == Err::None || e == Err::NotFound ? 0 : kSyncOpenFailed;
  }
  if (int rc = write_stage(stage, bytes); rc != 0) return rc;
  if (platform::rename_path(stage, path, true) != Err::None) return kSyncOpenFailed;
  return sync_folder() == 0 ? 0 : kSyncOpenFailed;
}

// --- UIDL.del --------------------------------------------------------------------------

struct PendingRow {
  std::string file_name;
  std::string uid;
  std::string desc;
};

// The pending rows: 0, or kSyncOpenFailed / kSyncReadFailed when the file cannot be read.
int read_pending(std::vector<PendingRow>& rows) {
  rows.clear();
  std::string text;
  int rc = read_whole(folder_file(kUidlPendingName), text);
  if (rc == kFileAbsent) return 0;
  if (rc != 0) return rc;
  for (std::string_view line : uidl_lines(text)) {
    PendingRow r;
    std::size_t a = line.find(' ');
    std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    r.file_name = std::string(line.substr(0, a));
    r.uid = std::string(line.substr(a + 1, b - a - 1));
    r.desc = std::string(line.substr(b + 1));
    rows.push_back(std::move(r));
  }
  return 0;
}

// Replaces the pending rows (no file when there are none): 0, kSyncOpenFailed or
// kSyncWriteFailed.
int write_pending(const std::vector<PendingRow>& rows) {
  const std::string path = folder_file(kUidlPendingName);
  if (rows.empty()) {
    Err e = platform::remove_file(path);
    return e == Err::None || e == Err::NotFound || e == Err::PathNotFound ? 0 : kSyncOpenFailed;
  }
  std::string text;
  for (const PendingRow& r : rows) text += r.file_name + " " + r.uid + " " + r.desc + "\n";
  const std::string stage = folder_file(kPendingStageName);
  if (int rc = write_stage(stage, text); rc != 0) return rc;
  if (platform::rename_path(stage, path, true) != Err::None) {
    // A stage left is replaced by the next write.
    (void)platform::remove_file(stage);
    return kSyncOpenFailed;
  }
  return sync_folder() == 0 ? 0 : kSyncOpenFailed;
}

// After a QUIT the server accepted, the account's messages are gone there.
void forget_pending(const std::string& folder, const std::string& desc) {
  if (pop3_folder() != folder) return;
  std::vector<PendingRow> rows;
  if (read_pending(rows) != 0) return;
  std::vector<PendingRow> kept;
  for (PendingRow& r : rows) {
    if (r.desc != desc) kept.push_back(std::move(r));
  }
  if (kept.size() != rows.size()) write_pending(kept);
}

std::string msg_count_text(int count, int flag) {
  char line[32];
  std::snprintf(line, sizeof line, "%05d,%d\n", count, flag);
  return line;
}

// --- UIDL.log ----------------------------------------------------------------------------

// The leading integer of a column as "%d" reads it; false when none.
bool scan_int(std::string_view s, int& out) {
  std::string t(s);
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str()) return false;
  out = static_cast<int>(v);
  return true;
}

UidlRow parse_row(std::string_view line) {
  std::vector<std::string_view> cols;
  std::size_t i = 0;
  while (i < line.size() && cols.size() < 6) {
    while (i < line.size() && std::strchr(" \t\r\v\f", line[i]) != nullptr) ++i;
    std::size_t start = i;
    while (i < line.size() && std::strchr(" \t\r\v\f", line[i]) == nullptr) ++i;
    if (i > start) cols.push_back(line.substr(start, i - start));
  }
  UidlRow row;
  if (cols.size() > 0) row.file_name = std::string(cols[0].substr(0, kMessageFileNameLength));
  if (cols.size() > 1) row.uid = std::string(cols[1].substr(0, kUidlUidMax));
  int* ints[3] = {&row.seen, &row.is_new, &row.deleted};
  std::size_t c = 2;
  for (; c < 5 && c < cols.size(); ++c) {
    if (!scan_int(cols[c], *ints[c - 2])) return row;  // "%d" stops the scan here
  }
  if (c == 5 && cols.size() > 5) row.server_desc = std::string(cols[5].substr(0, kUidlServerDescMax));
  return row;
}

// Reads "UIDL.log": 0 with its rows, kFileAbsent, or kSyncOpenFailed,
// kSyncReadFailed, kSyncExamineFailed.
int read_uidl_log(const char* op, std::vector<UidlRow>& rows, std::string& bytes) {
  rows.clear();
  std::string path = folder_file(kUidlLogName);
  mail_log_write("%s: filename old_uidl=[%s]\n", op, path.c_str());
  if (File* held = held_list().file; held != nullptr && std::string_view(op) == "pop3_sync") {
    if (read_held(*held, bytes) != 0) {
      mail_log_write("%s: old uidl fgets error iret=[%d],errno=[%d]\n", op, kSyncReadFailed,
                     platform::last_error_number());
      return kSyncReadFailed;
    }
    rows = uidl_rows_parse(bytes);
    return bytes.empty() ? kFileAbsent : 0;
  }
  platform::Stat st;
  Err e = platform::stat_path(path, st);
  if (e == Err::NotFound || e == Err::PathNotFound) return kFileAbsent;
  if (e != Err::None) {
    mail_log_write("%s: stat error file=[%s],iret=[%d],errno[%d]\n", op, path.c_str(), -1,
                   platform::last_error_number());
    return kSyncExamineFailed;
  }
  // Read beside the receive session, which holds the list for its run.
  int rc = read_whole(path, bytes, Share::Rw);
  if (rc == kFileAbsent || rc == kSyncOpenFailed) {
    mail_log_write("%s: fopen error file=[%s],errno=[%d]\n", op, path.c_str(), platform::last_error_number());
    return kSyncOpenFailed;
  }
  if (rc == kSyncReadFailed) {
    mail_log_write("%s: old uidl fgets error iret=[%d],errno=[%d]\n", op, rc, platform::last_error_number());
    return kSyncReadFailed;
  }
  rows = uidl_rows_parse(bytes);
  for (const UidlRow& r : rows) {
    mail_log_write("%s: old uidl struct = %s %s %d %d %d %s\n", op, r.file_name.c_str(), r.uid.c_str(), r.seen,
                   r.is_new, r.deleted, r.server_desc.c_str());
  }
  return 0;
}

// STAT with the session's codes: the count, kPop3TimeoutSeen or kSyncStatFailed.
int stat_count(const char* op) {
  int n = pop3_stat();
  if (n == kPop3Timeout) {
    mail_log_write("%s: pop3_stat timeout error num=[%d]\n", op, n);
    return kPop3TimeoutSeen;
  }
  if (n < 0) {
    mail_log_write("%s: pop3_stat error num=[%d]\n", op, n);
    return kSyncStatFailed;
  }
  mail_log_write("%s: pop3_stat num=[%d]\n", op, n);
  return n;
}

// The server's list: 0, kPop3TimeoutSeen or kSyncUidlFailed.
int server_rows(const char* op, int count, std::vector<UidlRow>& rows) {
  rows.clear();
  if (count <= 0) return 0;
  int rc = pop3_uidl(count, rows);
  if (rc == kPop3Timeout) {
    mail_log_write("%s: pop3_uidl timeout error iret=[%d]\n", op, rc);
    return kPop3TimeoutSeen;
  }
  if (rc < 0) {
    mail_log_write("%s: pop3_uidl error iret=[%d]\n", op, rc);
    return kSyncUidlFailed;
  }
  mail_log_write("%s: ----- result for UIDL command -----\n", op);
  for (const UidlRow& r : rows) mail_log_write("%s: no=[%d],uid=[%s]\n", op, r.number, r.uid.c_str());
  mail_log_write("%s: ----- result for UIDL command -END-\n", op);
  return 0;
}

// --- RETR -----------------------------------------------------------------------------------

// Message lines gathered into blocks before they reach the file.
class BlockWriter {
 public:
  explicit BlockWriter(File& f) : f_(f) {}
  void add(std::string_view s) { buf_.append(s); }
  bool flush_if_full() { return buf_.size() < kBlock || flush(); }
  bool flush() {
    bool ok = f_.write_all(buf_.data(), buf_.size()) == Err::None;
    buf_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kBlock = 65536;
  File& f_;
  std::string buf_;
};

bool is_end_line(std::string_view piece) { return piece == ".\r\n" || piece == ".\n"; }

// A RETR reply's bytes against the most the mailbox can hold.
class RetrBytes {
 public:
  RetrBytes() : limit_(pop3_retr_limit()) {}
  // False once the reply has run past the limit.
  bool add(std::size_t n) {
    bytes_ += static_cast<long long>(n);
    return limit_ < 0 || bytes_ <= limit_;
  }
  long long bytes() const { return bytes_; }
  // The failure of a reply past the limit, logged.
  int past_limit() const {
    mail_log_write("pop3_retr: reply past the mailbox size bytes=[%lld],limit=[%lld]\n", bytes_, limit_);
    return kRetrLineFailed;
  }

 private:
  long long limit_;
  long long bytes_ = 0;
};

// One piece of a multi-line reply: 0, kPop3Timeout, or fail_code.
int next_piece(std::string& piece, bool& line_end, int fail_code) {
  const int rc = pop3_read_piece(piece, 65536, line_end);
  if (rc == kSockTimeout) return kPop3Timeout;
  return rc != 0 ? fail_code : 0;
}

// Reads and drops the rest of a multi-line reply: 0, kPop3Timeout,
// kRetrDropFailed, or kRetrLineFailed past the limit.
int drop_rest(bool at_line_start, RetrBytes& read) {
  std::string piece;
  bool line_end = false;
  for (;;) {
    if (int rc = next_piece(piece, line_end, kRetrDropFailed); rc != 0) return rc;
    if (!read.add(piece.size())) return read.past_limit();
    if (at_line_start && is_end_line(piece)) return 0;
    at_line_start = line_end;
  }
}

// Sends RETR and reads its status line: 0 or a code.
int retr_request(const char* op, int number) {
  std::string request = "RETR " + std::to_string(number) + "\r\n";
  if (pop3_send(op, request, request) != 0) return kRetrSendFailed;
  std::string line;
  int rc = pop3_read_line(op, line, true);
  if (rc == kSockTimeout) return kPop3Timeout;
  if (rc != 0) return kRetrReadFailed;
  if (line.substr(0, 3) != "+OK") {
    pop3_keep_reply(line);
    mail_log_write("%s: pop3 status error\n", op);
    return kRetrRefused;
  }
  return 0;
}

// Takes a piece's bytes from the budget (none taken from a negative one, which
// has no limit): true once the message no longer fits.
bool over_budget(long budget, long& left, std::size_t piece_size, bool line_end) {
  if (budget < 0) return false;
  left -= static_cast<long>(piece_size);
  if (line_end) left += 1;
  return left < 0;
}

// A RETR reply's pieces as they reach the message file: every line ended by
// LF alone, dot-stuffed lines as they came (the stored file ends only at its
// own "." line), a line longer than a piece joined again.
class MessageCopy {
 public:
  MessageCopy(File& file, int& seen) : out_(file), seen_(seen) {}

  // Whether the piece is the reply's end line.
  bool ends(std::string_view piece, bool line_end) const {
    return at_line_start_ && line_end && is_end_line(piece);
  }

  // Writes the end line: 0 or kRetrWriteFailed.
  int finish(const char* op, long long bytes) {
    out_.add(".\n");
    if (!out_.flush()) return kRetrWriteFailed;
    mail_log_write("%s: message lines=[%ld],bytes=[%lld]\n", op, lines_, bytes);
    return 0;
  }

  // Adds a piece of a message line: 0 or kRetrWriteFailed.
  int add(std::string_view text, bool line_end) {
    if (at_line_start_) note_header_line(text);
    if (pending_cr_) {
      if (!(line_end && text == "\n")) out_.add("\r");
      pending_cr_ = false;
    }
    if (line_end) {
      ++lines_;
      text.remove_suffix(1);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      out_.add(text);
      out_.add("\n");
    } else {
      // A CR that ends a piece may be the first half of the line's CR LF.
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        pending_cr_ = true;
      }
      out_.add(text);
    }
    at_line_start_ = line_end;
    return out_.flush_if_full() ? 0 : kRetrWriteFailed;
  }

 private:
  void note_header_line(std::string_view line) {
    if (header_ && (line == "\r\n" || line == "\n")) header_ = false;
    if (header_ && mail_header_match(line, "Status: RO") == 0) seen_ = 1;
  }

  BlockWriter out_;
  int& seen_;
  bool header_ = true;
  bool at_line_start_ = true;
  bool pending_cr_ = false;  // a CR that ended the last piece of an unfinished line
  long lines_ = 0;
};

int retr_into(int number, int& seen, File& file, long budget, long& left) {
  const char* op = "pop3_retr";
  if (int rc = retr_request(op, number); rc != 0) return rc;
  MessageCopy copy(file, seen);
  RetrBytes read;
  std::string piece;
  for (;;) {
    bool line_end = false;
    if (int rc = next_piece(piece, line_end, kRetrLineFailed); rc != 0) return rc;
    // A reply longer than the whole mailbox never ends as a message.
    if (!read.add(piece.size())) return read.past_limit();
    if (over_budget(budget, left, piece.size(), line_end)) {
      const int rc = copy.ends(piece, line_end) ? 0 : drop_rest(line_end, read);
      return rc != 0 ? rc : kRetrTooLarge;
    }
    if (copy.ends(piece, line_end)) return copy.finish(op, read.bytes());
    if (int rc = copy.add(piece, line_end); rc != 0) return rc;
  }
}

// --- The receive run's commit --------------------------------------------------------------

// The files of one receive run, written beside their final names and put in
// place together: each of "MSGCNT.log", "UIDL.log" and "UIDL.old" is either
// what it was or what the run made, and "UIDL.log" is never missing.
class RunFiles {
 public:
  // Stages the count file and the copy of the current list. 0 or a code.
  int prepare(bool had_log, int server_count, std::string_view old_list) {
    had_log_ = had_log;
    int rc = read_whole(folder_file(kMsgCountName), old_count_);
    if (rc < 0) return rc;
    had_count_ = rc == 0;
    if (int w = write_stage(folder_file(kMsgCountStageName), msg_count_text(server_count, 1)); w != 0) {
      mail_log_write("pop3_sync: pop3_write_msg_count error iret=[%d]\n", w);
      return w;
    }
    // The list as this run read it (the receive session holds it meanwhile).
    if (had_log_ && write_stage(folder_file(kUidlStageName), old_list) != 0) {
      log_rename_error(kUidlLogName, kUidlStageName);
      return kSyncRenameFailed;
    }
    return 0;
  }

  // Puts every file in place, or none. 0 or kSyncRenameFailed.
  int commit(const std::string& new_list, const std::string& old_list) {
    // The message files, the run's record and every stage stand on the disk
    // under their names before the list may name them.
    if (sync_folder() != 0) {
      log_rename_error(kUidlNewName, kUidlLogName);
      return kSyncRenameFailed;
    }
    int rc = put_in_place(new_list, old_list);
    // Without a held list the renames were the commit point: the run's
    // record stays until they are durable (a record left only has the next
    // run sweep the files without rows).
    durable_ = rc == 0 && (held_list().file != nullptr || sync_folder() == 0);
    return rc;
  }

  // Whether the committed files are on the disk (the run's record may go).
  bool durable() const { return durable_; }

  // Removes what a failed run staged; what stays is made again by the next run.
  void discard() {
    (void)platform::remove_file(folder_file(kMsgCountStageName));
    (void)platform::remove_file(folder_file(kUidlStageName));
  }

 private:
  int put_in_place(const std::string& new_list, const std::string& old_list) {
    const bool held = held_list().file != nullptr;
    // Under a held list the count follows the holder's commit (a death
    // before it leaves the old count: the next check reports mail again).
    if (!held &&
        platform::rename_path(folder_file(kMsgCountStageName), folder_file(kMsgCountName), true) != Err::None) {
      log_rename_error(kMsgCountStageName, kMsgCountName);
      return kSyncRenameFailed;
    }
    if (held) {
      // In place, under the holder's backup: a run that fails has the holder
      // put the list back, also when this roll-back does not take. A failed
      // write left the bytes below the first it changed as they were.
      if (write_held(new_list, old_list) != 0) {
        log_rename_error(kUidlNewName, kUidlLogName);
        if (write_held(old_list, new_list) != 0) log_roll_back_error();
        restore_count();
        return kSyncRenameFailed;
      }
    } else if (platform::rename_path(folder_file(kUidlNewName), folder_file(kUidlLogName), true) != Err::None) {
      log_rename_error(kUidlNewName, kUidlLogName);
      restore_count();
      return kSyncRenameFailed;
    }
    if (had_log_ && platform::rename_path(folder_file(kUidlStageName), folder_file(kUidlOldName), true) != Err::None) {
      log_rename_error(kUidlStageName, kUidlOldName);
      if (held) {
        if (write_held(old_list, new_list) != 0) log_roll_back_error();
      } else if (platform::rename_path(folder_file(kUidlStageName), folder_file(kUidlLogName), true) != Err::None) {
        // The new list stands and cannot be taken back: the run is taken
        // (its messages stay filed), only "UIDL.old" is one run behind.
        log_roll_back_error();
        return 0;
      }
      restore_count();
      return kSyncRenameFailed;
    }
    // Committed: a stale copy of the new list is never read again.
    if (held) (void)platform::remove_file(folder_file(kUidlNewName));
    return 0;
  }
  void restore_count() {
    if (held_list().file != nullptr) return;  // not yet in place
    // Left new, the count only makes the next check report mail again.
    if (restore_file(folder_file(kMsgCountName), folder_file(kMsgCountStageName), had_count_, old_count_) != 0) {
      log_roll_back_error();
    }
  }
  static void log_roll_back_error() {
    mail_log_write("pop3_sync: roll-back error errno[%d]\n", platform::last_error_number());
  }
  static void log_rename_error(const char* from, const char* to) {
    mail_log_write("pop3_sync: uidl rename error %s->%s iret=[%d],errno[%d]\n", from, to, -1,
                   platform::last_error_number());
  }

  bool had_log_ = false;
  bool had_count_ = false;
  bool durable_ = false;
  std::string old_count_;
};

struct SyncRun {
  int delete_flag = 0;
  long budget = -1;
  std::vector<UidlRow> server;
  std::vector<UidlRow> file;
  std::string uidl_text;  // the next "UIDL.log"
  int seen_count = 0;
  bool too_large = false;
  std::vector<std::string> fetched;  // message files made by this run
  File record;                       // their names, for the sweep after a death
  std::unordered_map<std::string, std::string> pending;  // delete mode: this account's stored ids and files
  std::vector<PendingRow> pending_rows;     // the rows of "UIDL.del" as read
  std::vector<std::string> server_ids;      // the server's ids, by server row
};

// Notes a name in the run's record ("-name": not the run's after all): 0,
// or kInPlaceWriteFailed when the record cannot be written.
int note_name(SyncRun& run, const std::string& name) {
  if (!run.record.is_open()) {
    File f;
    if (platform::open_file(folder_file(kUidlRunName), Share::U, Disposition::OpenAlways, f) != Err::None) return kInPlaceWriteFailed;
    std::int64_t end = f.size();
    if (end < 0 || f.seek(end) != Err::None) return kInPlaceWriteFailed;
    // The record's name on the disk before any file it names.
    if (sync_folder() != 0) return kInPlaceWriteFailed;
    run.record = std::move(f);
  }
  // Each line on the disk before its file may be made: a cut never keeps a
  // file the sweep cannot know of.
  std::string line = name + "\n";
  if (run.record.write_all(line.data(), line.size()) != Err::None) return kInPlaceWriteFailed;
  return run.record.sync() == Err::None ? 0 : kInPlaceWriteFailed;
}

// Creates a message file under a fresh name, noted in the run's record
// before the file exists, so that no death leaves a file nobody knows of.
// 0 or kMessageFileFailed.
int make_message_file(SyncRun& run, std::string& name, File& out) {
  for (int tries = 0; tries < 10000; ++tries) {
    name = mail_new_file_name();
    if (note_name(run, name) != 0) return kMessageFileFailed;
    Err e = platform::open_file(folder_file(name), Share::U, Disposition::CreateNew, out);
    if (e == Err::None) return 0;
    if (e != Err::Exists) return kMessageFileFailed;
    if (note_name(run, "-" + name) != 0) return kMessageFileFailed;  // another's file
  }
  return kMessageFileFailed;
}

// The unique ids of the rows of one server description, for lookups that
// stay linear in rows however long the lists grow.
std::unordered_set<std::string_view> ids_of(const std::vector<UidlRow>& rows, const std::string& desc) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(rows.size());
  for (const UidlRow& r : rows) {
    if (r.server_desc == desc) ids.insert(r.uid);
  }
  pop3_note_rows_looked_at(rows.size());
  return ids;
}

// Marks expiring file rows and new server rows; the number of new rows.
int mark_rows(SyncRun& run) {
  const std::string& desc = pop3_server_desc();
  std::unordered_set<std::string> on_server;
  for (const UidlRow& s : run.server) on_server.insert(s.uid);
  const std::unordered_set<std::string_view> listed = ids_of(run.file, desc);
  int new_count = 0;
  for (UidlRow& f : run.file) {
    if (f.server_desc != desc || f.deleted != 1) continue;
    if (run.delete_flag || on_server.count(f.uid) == 0) {
      f.expire = 1;
      mail_log_write("pop3_sync: set expire serv_desc=[%s],cnt=[%d],uidl_desc=[%s],uid=[%s]\n", desc.c_str(),
                     static_cast<int>(run.server.size()), f.server_desc.c_str(), f.uid.c_str());
    }
  }
  for (UidlRow& s : run.server) {
    // Delete mode: a message stored by a run whose deletions the server has
    // not taken yet is only deleted again.
    bool stored = run.delete_flag ? run.pending.count(s.uid) != 0 : listed.count(s.uid) != 0;
    if (!stored) {
      s.is_new = 1;
      s.server_desc = desc;
      ++new_count;
    }
  }
  return new_count;
}

// Retrieves the new messages (and deletes with the flag): 0 or a code.
int retrieve(SyncRun& run) {
  long left = run.budget;
  for (UidlRow& s : run.server) {
    if (s.is_new && run.too_large) {
      s.skip = 1;
    } else if (s.is_new) {
      File f;
      if (make_message_file(run, s.file_name, f) != 0) {
        mail_log_write("pop3_retr: open error file=[%s],fd=[%d],errno[%d]\n", s.file_name.c_str(), -1,
                       platform::last_error_number());
        return kSyncRetrFailed;
      }
      run.fetched.push_back(s.file_name);
      if (run.delete_flag) s.uid = s.file_name;
      int rc = retr_into(s.number, s.seen, f, run.budget, left);
      // Its bytes on the disk before the list names it.
      if (rc == 0 && f.sync() != Err::None) rc = kSyncRetrFailed;
      // A message file left without its row goes as a dead run's.
      if (rc != 0) (void)platform::remove_held(f);
      if (rc == kRetrTooLarge) {
        s.skip = 1;
        run.too_large = true;
      } else if (rc == kPop3Timeout) {
        mail_log_write("pop3_sync: retr timeout error iret=[%d]\n", rc);
        return kPop3TimeoutSeen;
      } else if (rc < 0) {
        mail_log_write("pop3_sync: retr error iret=[%d]\n", rc);
        return kSyncRetrFailed;
      }
      if (s.seen == 1) ++run.seen_count;
    }
    if (run.delete_flag && !s.skip) {
      int rc = pop3_dele(s.number);
      if (rc == kPop3Timeout) {
        mail_log_write("pop3_sync: pop3 dele timeout error no=[%d],iret=[%d]\n", s.number, rc);
        return kPop3TimeoutSeen;
      }
      if (rc < 0) {
        mail_log_write("pop3_sync: pop3 dele error no=[%d],iret=[%d]\n", s.number, rc);
        return kSyncDeleFailed;
      }
    }
  }
  return 0;
}

int write_uidl_new(const std::string& text) {
  std::string path = folder_file(kUidlNewName);
  mail_log_write("pop3_sync: filename new_uidl=[%s]\n", path.c_str());
  int rc = write_stage(path, text);
  const int err = platform::last_error_number();
  if (rc == kSyncOpenFailed) mail_log_write("pop3_sync: new uidl open error iret=[%d],errno[%d]\n", rc, err);
  if (rc == kSyncWriteFailed) mail_log_write("pop3_sync: new uidl write error iret=[%d],errno[%d]\n", rc, err);
  return rc;
}

int sync_steps(SyncRun& run, int& new_count, bool& had_log, RunFiles& files) {
  const char* op = "pop3_sync";
  int count = stat_count(op);
  if (count < 0) return count;
  if (int rc = server_rows(op, count, run.server); rc != 0) return rc;
  std::string old_bytes;
  int rc = read_uidl_log(op, run.file, old_bytes);
  if (rc < 0) return rc;
  had_log = rc == 0;
  if (run.delete_flag) {
    if (int r = read_pending(run.pending_rows); r != 0) return r;
    for (const PendingRow& p : run.pending_rows) {
      if (p.desc == pop3_server_desc()) run.pending.emplace(p.uid, p.file_name);
    }
  }
  for (const UidlRow& s : run.server) run.server_ids.push_back(s.uid);
  new_count = mark_rows(run);

  mail_log_write("pop3_sync: ----- new UIDL table -----\n");
  for (const UidlRow& f : run.file) {
    if (f.expire) continue;
    run.uidl_text += uidl_row_format(f, 0);
    mail_log_write("pop3_sync: old no=[%d],uid=[%s]\n", f.number, f.uid.c_str());
  }
  if (int r = retrieve(run); r != 0) return r;
  for (const UidlRow& s : run.server) {
    if (!s.is_new || s.skip) continue;
    run.uidl_text += uidl_row_format(s, 1);
    mail_log_write("pop3_sync: new no=[%d],uid=[%s]\n", s.number, s.uid.c_str());
  }
  mail_log_write("pop3_sync: ----- new UIDL table -END-\n");
  if (int r = write_uidl_new(run.uidl_text); r != 0) return r;
  if (run.delete_flag) {
    // Before the list commits: a run that dies after it is swept, and the
    // sweep drops the rows of the files it removes.
    std::vector<PendingRow> rows;
    for (PendingRow& p : run.pending_rows) {
      if (p.desc != pop3_server_desc()) rows.push_back(std::move(p));
    }
    for (std::size_t i = 0; i < run.server.size(); ++i) {
      const UidlRow& s = run.server[i];
      const std::string& id = run.server_ids[i];
      if (!s.skip) rows.push_back({s.is_new ? s.file_name : run.pending[id], id, pop3_server_desc()});
    }
    if (int r = write_pending(rows); r != 0) return r;
  }
  if (int r = files.prepare(had_log, count, old_bytes); r != 0) return r;
  return files.commit(run.uidl_text, old_bytes);
}

}  // namespace

// --- Names -----------------------------------------------------------------------------------

std::string mail_new_file_name() {
  platform::LocalTime t = platform::local_now();
  int years = t.year - 1900;
  int year = years + (years < 90 ? 2000 : 1900);
  char second[32];
  std::snprintf(second, sizeof second, "%04d%02d%02d%02d%02d%02d", year, t.month, t.day, t.hour, t.minute,
                t.second);
  NameCounter& c = name_counter();
  if (c.second != second) {
    c.second = second;
    c.count = 0;
  }
  ++c.count;
  char name[40];
  std::snprintf(name, sizeof name, "%s%04d", second, c.count % 10000);
  return name;
}

int mail_reserve_message_file(const std::string& folder, std::string& name, platform::File& out) {
  for (int tries = 0; tries < 10000; ++tries) {
    name = mail_new_file_name();
    Err e = platform::open_file(folder + "/" + name, Share::U, Disposition::CreateNew, out);
    if (e == Err::None) return 0;
    if (e != Err::Exists) return kMessageFileFailed;
  }
  return kMessageFileFailed;
}

void mail_reset_file_names() { name_counter() = NameCounter(); }

void pop3_sync_use_held_list(platform::File* list, HeldBackup* backup) { held_list() = {list, backup}; }

InPlaceWrite write_list_in_place(File& f, HeldBackup& backup, std::string_view was, std::string_view text) {
  const std::size_t same =
      static_cast<std::size_t>(std::mismatch(was.begin(), was.end(), text.begin(), text.end()).first - was.begin());
  if (same == was.size() && same == text.size()) return InPlaceWrite::Done;
  const auto from = static_cast<std::int64_t>(same);
  std::vector<char> buf(kBackupBlock);
  if (backup.save_from(f, from, buf) != 0) return InPlaceWrite::SaveFailed;
  const std::string_view rest = text.substr(same);
  if (f.seek(from) != Err::None || f.write_all(rest.data(), rest.size()) != Err::None) return InPlaceWrite::WriteFailed;
  if (f.truncate(static_cast<std::int64_t>(text.size())) != Err::None) return InPlaceWrite::CutFailed;
  return InPlaceWrite::Done;
}

// After the run's commit: a record that stays only has the next run sweep
// the files without rows, and every file of this run has its row.
void mail_forget_run_record() { (void)platform::remove_file(folder_file(kUidlRunName)); }

int mail_commit_run_count() {
  if (platform::rename_path(folder_file(kMsgCountStageName), folder_file(kMsgCountName), true) == Err::None) {
    return sync_folder();
  }
  mail_log_write("pop3_sync: uidl rename error %s->%s iret=[%d],errno[%d]\n", kMsgCountStageName, kMsgCountName, -1,
                 platform::last_error_number());
  return kSyncRenameFailed;
}

namespace {

// The bytes no stored name may hold: control bytes, path separators, ":".
constexpr std::array<bool, 256> kNameRefused = [] {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 0x20; ++c) refused[c] = true;
  refused[0x7F] = refused['/'] = refused['\\'] = refused[':'] = true;
  return refused;
}();

}  // namespace

bool mail_file_name_is_safe(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // One pass over every list row's name: ".." anywhere refuses it too.
  unsigned char before = 0;
  for (unsigned char c : name) {
    if (kNameRefused[c] || (c == '.' && before == '.')) return false;
    before = c;
  }
  return true;
}

bool mail_is_message_file_name(std::string_view name) {
  return name.size() == kMessageFileNameLength && name.find_first_not_of("0123456789") == std::string_view::npos;
}

void mail_sweep_dead_run() {
  const std::string record = folder_file(kUidlRunName);
  std::string made;
  Err e = platform::read_file(record, made);
  if (e == Err::None) {
    std::string text;
    File* held = held_list().file;
    int lr = held != nullptr ? read_held(*held, text) : read_whole(folder_file(kUidlLogName), text, Share::Rw);
    if (lr < 0) return;  // a list that cannot be read decides nothing
    std::unordered_set<std::string> listed;
    for (const UidlRow& r : uidl_rows_parse(text)) listed.insert(r.file_name);
    std::vector<std::string> names;
    std::unordered_set<std::string> others;
    for (std::string_view name : uidl_lines(made)) {
      if (!name.empty() && name[0] == '-') {
        others.insert(std::string(name.substr(1)));
      } else {
        names.emplace_back(name);
      }
    }
    std::unordered_set<std::string> removed;
    for (const std::string& n : names) {
      if (!mail_is_message_file_name(n) || listed.count(n) != 0 || others.count(n) != 0) continue;
      Err re = platform::remove_file(folder_file(n));
      if (re != Err::None && re != Err::NotFound) return;  // the record stays for the next sweep
      removed.insert(n);
    }
    // The ids of messages that were never listed are no stored messages.
    std::vector<PendingRow> pending;
    if (!removed.empty() && read_pending(pending) == 0) {
      std::vector<PendingRow> kept;
      for (PendingRow& p : pending) {
        if (removed.count(p.file_name) == 0) kept.push_back(std::move(p));
      }
      if (kept.size() != pending.size() && write_pending(kept) != 0) return;
    } else if (!removed.empty()) {
      return;
    }
  } else if (e != Err::NotFound && e != Err::PathNotFound) {
    return;
  }
  for (const char* stage : {kUidlNewName, kUidlStageName, kMsgCountStageName, kPendingStageName}) {
    // What stays is swept again by the next run.
    (void)platform::remove_file(folder_file(stage));
  }
  (void)platform::remove_file(record);
}

void mail_trim_right(std::string& line) {
  while (line.size() > 2 && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
}

int mail_header_match(std::string_view line, std::string_view header) {
  if (line.empty() || header.empty()) return kHeaderDiffers;
  std::size_t n = std::min(line.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char h = static_cast<unsigned char>(header[i]);
    unsigned char l = static_cast<unsigned char>(line[i]);
    bool ascii = h < 0x80;
    if (h != l && !(ascii && (std::toupper(h) == l || std::tolower(h) == l))) return kHeaderDiffers;
  }
  return 0;
}

// --- UIDL.log rows ---------------------------------------------------------------------------

bool UidlLineReader::next(std::string_view& line) {
  if (rest_.empty()) return false;
  const std::size_t lf = rest_.find('\n');
  line = rest_.substr(0, lf);
  rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::size_t uidl_line_bound(std::string_view text) {
  std::size_t lfs = 0;
  const char* const end = text.data() + text.size();
  // memchr steps over a row's bytes many at a time.
  for (const char* p = text.data(); p != end; ++lfs, ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
  }
  return lfs + 1;
}

std::vector<std::string_view> uidl_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  UidlLineReader reader(text);
  for (std::string_view line; reader.next(line);) lines.push_back(line);
  return lines;
}

std::vector<UidlRow> uidl_rows_parse(std::string_view text) {
  std::vector<UidlRow> rows;
  for (std::string_view line : uidl_lines(text)) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    rows.push_back(parse_row(line));
  }
  return rows;
}

std::string uidl_row_format(const UidlRow& row, int new_column) {
  return row.file_name + " " + row.uid + " " + std::to_string(row.seen) + " " + std::to_string(new_column) + " " +
         std::to_string(row.deleted) + " " + row.server_desc + "\n";
}

// --- MSGCNT.log ------------------------------------------------------------------------------

int pop3_read_msg_count(int& count, int& flag) {
  count = 0;
  flag = 0;
  std::string path = folder_file(kMsgCountName);
  mail_log_write("pop3_read_msg_count: filename msg count=[%s]\n", path.c_str());
  std::string bytes;
  int rc = read_whole(path, bytes);
  if (rc == kFileAbsent) return 0;
  if (rc == kSyncOpenFailed) {
    mail_log_write("pop3_read_msg_count: fopen error file=[%s],errno=[%d]\n", path.c_str(),
                   platform::last_error_number());
    return kSyncOpenFailed;
  }
  if (rc == kSyncReadFailed) {
    mail_log_write("pop3_read_msg_count: uidl fgets error iret=[%d],errno=[%d]\n", rc, platform::last_error_number());
    return kSyncReadFailed;
  }
  std::string line = bytes.substr(0, std::min(bytes.find('\n'), std::size_t(8191)));
  if (line.size() < bytes.size()) line += '\n';
  mail_trim_right(line);
  // The count whatever its width (five digits at least, more above 99,999),
  // then the comma and the flag.
  std::size_t i = 0;
  long long n = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    n = std::min<long long>(n * 10 + (line[i++] - '0'), 0x7fffffff);
  }
  count = static_cast<int>(n);
  if (i < line.size() && line[i] == ',') {
    int f = 0;
    if (scan_int(std::string_view(line).substr(i + 1), f)) flag = f;
  }
  return 0;
}

int pop3_write_msg_count(int count, int flag) {
  std::string path = folder_file(kMsgCountName);
  mail_log_write("pop3_write_msg_count: filename msg count=[%s]\n", path.c_str());
  std::string stage = folder_file(kMsgCountStageName);
  int rc = write_stage(stage, msg_count_text(count, flag));
  if (rc == 0 && platform::rename_path(stage, path, true) != Err::None) {
    (void)platform::remove_file(stage);
    rc = kSyncOpenFailed;
  }
  if (rc == 0 && sync_folder() != 0) rc = kSyncOpenFailed;
  const int err = platform::last_error_number();
  if (rc == kSyncOpenFailed) mail_log_write("pop3_write_msg_count: msg count open error iret=[%d],errno[%d]\n", rc, err);
  if (rc == kSyncWriteFailed) mail_log_write("pop3_write_msg_count: msg count write error iret=[%d],errno[%d]\n", rc, err);
  return rc;
}

// --- Operations -----------------------------------------------------------------------------

int pop3_msg_count(int& count) {
  const char* op = "pop3_msg_count";
  int old_count = 0, old_flag = 0;
  if (int rc = pop3_read_msg_count(old_count, old_flag); rc != 0) {
    mail_log_write("%s: pop3_read_msg_count error iret=[%d]\n", op, rc);
    return rc;
  }
  mail_log_write("%s: pop3_read_msg_count old_num=[%d]\n", op, old_count);
  int n = stat_count(op);
  if (n < 0) return n;
  if (n != old_count) {
    old_flag = 0;
    if (int rc = pop3_write_msg_count(n, 0); rc != 0) {
      mail_log_write("%s: pop3_write_msg_count error iret=[%d]\n", op, rc);
      return rc;
    }
  }
  count = n;
  return n != 0 && (n != old_count || old_flag == 0) ? 1 : 0;
}

int pop3_msg_count_detail(int& count) {
  const char* op = "pop3_msg_count_detail";
  int n = stat_count(op);
  if (n < 0) return n;
  std::vector<UidlRow> server;
  if (int rc = server_rows(op, n, server); rc != 0) return rc;
  std::vector<UidlRow> file;
  std::string bytes;
  int rc = read_uidl_log(op, file, bytes);
  if (rc < 0) return rc;
  int unseen = 0;
  const std::unordered_set<std::string_view> listed = ids_of(file, pop3_server_desc());
  for (const UidlRow& s : server) {
    if (listed.count(s.uid) == 0) ++unseen;
  }
  pop3_note_rows_looked_at(server.size());
  count = unseen;
  return unseen != 0 ? 1 : 0;
}

int pop3_retr(int number, int& seen, const std::string& name, const std::string& folder, long budget, long& left) {
  File f;
  std::string path = folder + "/" + name;
  if (platform::open_file(path, Share::U, Disposition::CreateNew, f) != Err::None) {
    mail_log_write("pop3_retr: open error file=[%s],fd=[%d],errno[%d]\n", path.c_str(), -1,
                   platform::last_error_number());
    return kRetrOpenFailed;
  }
  int rc = retr_into(number, seen, f, budget, left);
  if (rc != 0) (void)platform::remove_held(f);
  return rc;
}

int pop3_sync(int delete_flag, int& new_count, int& new_unseen, long budget) {
  mail_log_write("pop3_sync: delete=[%d]\n", delete_flag);
  mail_sweep_dead_run();
  SyncRun run;
  run.delete_flag = delete_flag;
  run.budget = budget;
  new_count = 0;
  bool had_log = false;
  RunFiles files;
  int rc = sync_steps(run, new_count, had_log, files);
  new_unseen = new_count - run.seen_count;
  const bool noted = run.record.is_open();
  run.record.close();
  if (rc != 0) {
    // Failed: what stays of the run is made anew by the next, or swept as a dead run's.
    (void)platform::remove_file(folder_file(kUidlNewName));
    files.discard();
    // Files without rows would only be fetched again under new names: they
    // go as a dead run's would (and their ids leave "UIDL.del").
    if (noted) mail_sweep_dead_run();
    if (delete_flag) {
      // Nothing of this run is filed: the server must keep every message.
      // After a time-out the connection is not waited on again.
      if (rc != kPop3TimeoutSeen) pop3_rset();
      pop3_abandon(rc == kPop3TimeoutSeen ? kPop3TimeoutSeen : kQuitFailed);
    }
    return rc;
  }
  if (delete_flag) {
    pop3_after_quit([folder = pop3_folder(), desc = pop3_server_desc()] { forget_pending(folder, desc); });
  }
  // Every file it names is listed now (a record left behind names only
  // listed files, and the next sweep removes nothing for it). Under a held
  // list the holder's commit comes later, and the holder removes it then.
  if (noted && held_list().file == nullptr && files.durable()) mail_forget_run_record();
  if (run.too_large) {
    pop3_shut();
    return kRetrTooLarge;
  }
  return 0;
}

}  // namespace tlv
