/*
 * Runs a POP3 session over one process-wide state and shuts down an SMTP session kept in a second
 * one. pop3_init connects and logs in, the commands follow, and pop3_shut sends QUIT and closes;
 * since they share one socket and one line buffer, sessions must not overlap. A command sends its
 * request through pop3_send and reads the reply through the line reader, and a reply that is not
 * +OK is kept for pop3_last_reply. The SMTP part sends QUIT, then removes the outbox copy or lists
 * it in the outbox's UIDL.log.
 */
#include "mail/pop3_client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "mail/mail_log.h"
#include "mail/md5.h"

namespace tlv {

namespace {

// Bytes of one connection, handed out line by line. A line's deadline
// counts from the moment it is asked for.
class LineReader {
 public:
  // Drops bytes left from the old connection, which would otherwise be read as the first reply of
  // the next one. The received count goes on.
  void reset() {
    buf_.clear();
    pos_ = 0;
  }
  // Bytes taken from connections over the reader's life.
  std::int64_t received() const { return received_; }
  // Takes bytes up to and including the next LF, at most max of them;
  // line_end tells whether the LF was among them. 0, kSockTimeout, kSockFailed
  // or a connection closed before the line ended.
  int read(platform::Socket& sock, int timeout_ms, std::string& out, std::size_t max, bool& line_end) {
    out.clear();
    line_end = false;
    // Set once for the whole call, so a server that sends byte by byte cannot stretch the wait.
    std::int64_t deadline = platform::monotonic_ms() + timeout_ms;
    while (out.size() < max) {
      if (pos_ == buf_.size()) {
        if (int rc = fill(sock, deadline); rc != 0) return rc;
      }
      const char* p = buf_.data() + pos_;
      // The search for LF stays within the room left in out. With max 4, "abcd\n" gives "abcd"
      // without a line end, and the next call gives "\n" with one.
      std::size_t take = std::min(buf_.size() - pos_, max - out.size());
      if (const void* lf = std::memchr(p, '\n', take)) {
        take = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
        line_end = true;
      }
      out.append(p, take);
      pos_ += take;
      if (line_end) break;
    }
    return 0;
  }

 private:
  // Called only when the buffer is used up, so overwriting it loses nothing.
  int fill(platform::Socket& sock, std::int64_t deadline) {
    std::int64_t left = deadline - platform::monotonic_ms();
    if (left <= 0) return kSockTimeout;
    buf_.resize(kChunk);
    pos_ = 0;
    std::size_t got = 0;
    platform::Err e = sock.recv_some(buf_.data(), buf_.size(), static_cast<int>(left), got);
    // Cut to what arrived, also on an error: with nothing received, pos_ equals the size again and
    // the next read starts with a new fill.
    buf_.resize(got);
    received_ += static_cast<std::int64_t>(got);
    if (e == platform::Err::TimedOut) return kSockTimeout;
    // Success with no bytes means the peer closed the connection.
    if (e != platform::Err::None || got == 0) return kSockFailed;
    return 0;
  }

  static constexpr std::size_t kChunk = 65536;
  std::string buf_;
  std::size_t pos_ = 0;
  std::int64_t received_ = 0;
};

// A multi-line list ends after at most this many lines more than STAT
// announced messages (and within kPop3ListTimeouts): a server that goes on
// sending, fast or slowly, must not hold a page's mail check.
constexpr int kListExtraLines = 64;

struct Pop3State {
  std::string server_desc;
  std::string last_reply;
  std::string folder;
  std::string home;
  int log_flag = 0;
  platform::Socket sock;
  LineReader reader;
  int timeout_ms = 30000;
  // Kept beside timeout_ms so that pop3_testing_set_second_ms can work the milliseconds out again.
  int timeout_seconds = 0;  // of the open session: timeout_ms follows a test's second
  int abandoned = 0;  // the code pop3_shut answers for a run that must not QUIT
  long long mailbox_size = -1;  // octets the last STAT announced; -1: not known
  std::function<void()> after_quit;
  int second_ms = 1000;
};

// Built on the first call and living to the end of the program; pop3_reset assigns to it in place,
// so references to it stay valid.
Pop3State& state() {
  static Pop3State s;
  return s;
}

// SMTP has a line reader of its own, so its buffered bytes cannot mix with those of a POP3
// session.
struct SmtpModule {
  SmtpState smtp;
  LineReader reader;
};

SmtpModule& smtp_module() {
  static SmtpModule m;
  return m;
}

// Socket and buffer go together: buffered bytes belong to the connection they came from. No QUIT
// is sent here.
void close_connection() {
  state().sock.close();
  state().reader.reset();
}

// The leading digits of a port text.
int port_number(const std::string& text) {
  long n = 0;
  for (char c : text) {
    // Testing n before it is multiplied keeps it at 655359 or less, so a long run of digits cannot
    // overflow. "110x" gives 110, an empty text 0.
    if (c < '0' || c > '9' || n > 65535) break;
    n = n * 10 + (c - '0');
  }
  return static_cast<int>(n);
}

// A line shorter than three bytes, or "+ok" in small letters, counts as a refusal.
bool starts_ok(std::string_view line) { return line.substr(0, 3) == "+OK"; }

// A line as the log shows it: always ended by LF.
std::string log_line_text(std::string_view line) {
  std::string s(line);
  if (s.empty() || s.back() != '\n') s += '\n';
  return s;
}

}  // namespace

// --- Lines --------------------------------------------------------------------------------

int pop3_send(const char* op, std::string_view request, std::string_view log_text) {
  Pop3State& s = state();
  // An empty request sends nothing and counts as sent.
  platform::Err e = request.empty() ? platform::Err::None
                                     : s.sock.send_all(request.data(), request.size(), s.timeout_ms);
  if (e != platform::Err::None) {
    int rc = e == platform::Err::TimedOut ? kSockTimeout : kSockFailed;
    mail_log_write("%s: sock_write error iret=[%d],errno=[%d]\n", op, rc, platform::last_error_number());
    return rc;
  }
  // The log text is given apart from the request so that a caller can mask a secret, or leave the
  // line out with an empty text.
  if (!log_text.empty()) {
    mail_log_write("%s: sock_write buf=%s", op, std::string(log_text).c_str());
  }
  return 0;
}

namespace {

// One reply line, ready by `deadline` (monotonic ms) at the latest.
int read_line_by(const char* op, std::string& line, bool log_line, std::int64_t deadline) {
  Pop3State& s = state();
  bool line_end = false;
  const std::int64_t left = deadline - platform::monotonic_ms();
  // The wait is the shorter of the time left and the session's timeout. With 5000 ms left and a
  // timeout of 30000 it is 5000; once the deadline has passed, even a line already buffered is not
  // read.
  int rc = left <= 0 ? kSockTimeout : s.reader.read(s.sock, static_cast<int>(std::min<std::int64_t>(left, s.timeout_ms)), line,
                                          kReplyLineMax - 1, line_end);
  if (rc == kSockTimeout) {
    mail_log_write("%s: sock_read timeout error sock=[%d],errno=[%d]\n", op, s.sock.handle(),
                   platform::last_error_number());
    return kSockTimeout;
  }
  if (rc != 0) {
    mail_log_write("%s: sock_read error iret=[%d],errno=[%d]\n", op, rc, platform::last_error_number());
    return kSockFailed;
  }
  if (log_line) mail_log_write("%s: sock_read buf=%s", op, log_line_text(line).c_str());
  return 0;
}

}  // namespace

int pop3_read_line(const char* op, std::string& line, bool log_line) {
  // A longer line is taken piece by piece, each piece a line of its own:
  // reading to its end would wait on a server that never ends it.
  return read_line_by(op, line, log_line, platform::monotonic_ms() + state().timeout_ms);
}

// Each piece gets the full timeout anew and nothing is logged. With line_end false the piece is
// only part of a line, and the next call goes on from there.
int pop3_read_piece(std::string& piece, std::size_t max, bool& line_end) {
  Pop3State& s = state();
  return s.reader.read(s.sock, s.timeout_ms, piece, max, line_end);
}

// A later +OK does not clear the kept text; it stays until another refusal, pop3_init or
// pop3_reset.
void pop3_keep_reply(std::string_view reply) {
  state().last_reply.assign(reply.substr(0, kLastReplyMax));
}

// The caller names the codes for a failed write, a failed read and a refusal, so that USER and
// PASS can be told apart. A timeout while reading is kPop3Timeout in each case, but one while
// sending is reported as write_code.
int pop3_command(const char* op, const std::string& request, std::string_view log_text, int write_code,
                 int read_code, int status_code) {
  if (pop3_send(op, request, log_text) != 0) return write_code;
  std::string line;
  int rc = pop3_read_line(op, line, true);
  if (rc == kSockTimeout) return kPop3Timeout;
  if (rc != 0) return read_code;
  if (!starts_ok(line)) {
    pop3_keep_reply(line);
    mail_log_write("%s: pop3 status error\n", op);
    return status_code;
  }
  return 0;
}

bool pop3_arg_is_unsafe(std::string_view arg) {
  // The length 3 is needed: without it the text would end before the zero byte. A CR LF inside an
  // argument would end the request early and turn the rest into a second command.
  return arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// --- Commands ------------------------------------------------------------------------------

int pop3_open(const std::string& host, const std::string& port, int timeout_seconds, std::string& greeting) {
  Pop3State& s = state();
  greeting.clear();
  mail_log_write("pop3_open: hostname=[%s],port=[%s]\n", host.c_str(), port.c_str());
  // A connection still open from before is dropped first, together with its unread bytes.
  close_connection();
  // Unknown until STAT runs on the new connection, so pop3_retr_limit cannot use the size of an
  // earlier mailbox.
  s.mailbox_size = -1;
  s.timeout_seconds = timeout_seconds;
  s.timeout_ms = timeout_seconds * s.second_ms;
  platform::Err e = platform::tcp_connect(host, port_number(port), s.timeout_ms, s.sock);
  if (e != platform::Err::None) {
    mail_log_write("pop3_open: sock_open error sock=[%d],errno=[%d]\n", -1, platform::last_error_number());
    return e == platform::Err::TimedOut ? kPop3Timeout : kPop3ConnectFailed;
  }
  std::string line;
  int rc = pop3_read_line("pop3_open", line, true);
  if (rc == kSockTimeout) return kPop3Timeout;
  if (rc != 0) return kCommandReadFailed;
  if (!starts_ok(line)) {
    pop3_keep_reply(line);
    mail_log_write("pop3_open: pop3 status error\n");
    return kCommandRefused;
  }
  // Handed back because pop3_apop needs the timestamp in it.
  greeting = line;
  return 0;
}

int pop3_login(const std::string& user, const std::string& password) {
  // Both are checked before USER goes out, so a bad password does not leave a login half done.
  if (pop3_arg_is_unsafe(user) || pop3_arg_is_unsafe(password)) return kUnsafeArgument;
  std::string request = "USER " + user + "\r\n";
  int rc = pop3_command("pop3_login", request, request, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
  if (rc != 0) return rc;
  // The PASS request is never logged.
  return pop3_command("pop3_login", "PASS " + password + "\r\n", "", kPassSendFailed, kPassReadFailed, kPassRefused);
}

int pop3_apop(const std::string& user, const std::string& password, const std::string& greeting) {
  Pop3State& s = state();
  std::size_t lt = greeting.find('<');
  if (lt == std::string::npos) {
    s.last_reply = greeting.substr(0, kLastReplyMax);
    mail_log_write("pop3_apop: timestamp start error msg=[%s]\n", greeting.c_str());
    return kNoApopTimestamp;
  }
  std::size_t gt = greeting.find('>', lt);
  // The brackets must hold something: "<>" counts as no timestamp. The greeting is kept as the
  // last reply.
  if (gt == std::string::npos || gt == lt + 1) {
    s.last_reply = greeting.substr(0, kLastReplyMax);
    mail_log_write("pop3_apop: timestamp end error msg=[%s]\n", greeting.c_str());
    return kNoApopTimestamp;
  }
  if (pop3_arg_is_unsafe(user) || pop3_arg_is_unsafe(password)) return kUnsafeArgument;
  // The digest covers the timestamp with both brackets, then the password. In "+OK ready <1.2@h>"
  // lt is 10 and gt 16, so the 7 bytes "<1.2@h>" are taken.
  std::string secret = greeting.substr(lt, gt - lt + 1) + password;
  if (secret.size() > 1023) return kUnsafeArgument;
  std::string digest = md5_hex(secret);
  std::string request = "APOP " + user + " " + digest + "\r\n";
  // The digest stays out of the log: it would let anyone replay this login.
  std::string shown = "APOP " + user + " " + std::string(digest.size(), '*') + "\r\n";
  return pop3_command("pop3_apop", request, shown, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
}

int pop3_stat() {
  std::string request = "STAT\r\n";
  if (pop3_send("pop3_stat", request, request) != 0) return kCommandSendFailed;
  std::string line;
  int rc = pop3_read_line("pop3_stat", line, true);
  if (rc == kSockTimeout) return kPop3Timeout;
  if (rc != 0) return kCommandReadFailed;
  if (!starts_ok(line)) {
    pop3_keep_reply(line);
    mail_log_write("pop3_stat: pop3 status error\n");
    return kCommandRefused;
  }
  int count = 0;
  long long size = -1;
  char word[16];
  // The count is required and the size is not: "+OK 3 1200" gives 3 and 1200, while "+OK 3" gives
  // 3 and leaves the size unknown. A negative count is refused, as callers take negative results
  // for error codes.
  if (std::sscanf(line.c_str(), "%15s %d %lld", word, &count, &size) < 2 || count < 0) return kCommandRefused;
  state().mailbox_size = size >= 0 ? size : -1;
  return count;
}

int pop3_uidl(int count, std::vector<UidlRow>& table) {
  table.clear();
  std::string request = "UIDL\r\n";
  int rc = pop3_command("pop3_uidl", request, request, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
  if (rc != 0) return rc;
  // One deadline for the whole list, on top of the timeout of each line.
  const std::int64_t deadline = platform::monotonic_ms() + std::int64_t{kPop3ListTimeouts} * state().timeout_ms;
  const long long most_lines = static_cast<long long>(std::max(count, 0)) + kListExtraLines;
  std::string line;
  for (long long lines = 0;; ++lines) {
    rc = read_line_by("pop3_uidl", line, true, deadline);
    if (rc == kSockTimeout) return kPop3Timeout;
    if (rc != 0) return kListFailed;
    // Tested before the line limit, so a list of exactly most_lines lines still ends well. For 10
    // messages that is 74 lines, and the end line may be the 75th.
    if (line == ".\r\n" || line == ".\n") return 0;
    if (lines >= most_lines) {
      mail_log_write("pop3_uidl: list longer than announced num=[%d]\n", count);
      return kListFailed;
    }
    std::string_view text = line;
    if (text.substr(0, 2) == "..") text.remove_prefix(1);  // dot-stuffed
    // Rows beyond the announced count are read but not kept: the list must be read to its end
    // line, or its rest would be taken for the reply to the next command.
    if (static_cast<int>(table.size()) >= count) continue;
    int number = 0;
    // As long as the whole line plus the terminator, so %s cannot write past it. A line without a
    // number and a uid is skipped.
    std::string uid(text.size() + 1, '\0');
    if (std::sscanf(std::string(text).c_str(), "%d %s", &number, uid.data()) != 2) continue;
    uid.resize(std::strlen(uid.c_str()));
    UidlRow row;
    row.number = number;
    // A uid is stored cut, so a search with a longer, uncut one finds no row.
    row.uid = uid.substr(0, kUidlUidMax);
    row.server_desc = state().server_desc;
    table.push_back(std::move(row));
  }
}

// In POP3 this only marks the message: the server removes it when QUIT ends the session, and RSET
// takes the marks back.
int pop3_dele(int number) {
  std::string request = "DELE " + std::to_string(number) + "\r\n";
  return pop3_command("pop3_dele", request, request, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
}

int pop3_rset() {
  std::string request = "RSET\r\n";
  return pop3_command("pop3_rset", request, request, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
}

int pop3_logout() {
  std::string request = "QUIT\r\n";
  return pop3_command("pop3_logout", request, request, kCommandSendFailed, kCommandReadFailed, kCommandRefused);
}

int pop3_find_uidl_row(const std::vector<UidlRow>& table, std::string_view uid, std::string_view server_desc) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Both must match, as two servers may give out the same uid. The first match wins, and a hit
    // at index 2 counts as 3 rows looked at.
    if (table[i].uid == uid && table[i].server_desc == server_desc) {
      pop3_note_rows_looked_at(i + 1);
      return static_cast<int>(i);
    }
  }
  pop3_note_rows_looked_at(table.size());
  return kNoUidlRow;
}

long long pop3_retr_limit() {
  const long long size = state().mailbox_size;
  // Twice the size covers any message as sent: every line dot-stuffed, and
  // a server that counts LF line ends sending CR LF; then the end line.
  constexpr long long kEndRoom = 8192;
  constexpr long long kNoLimit = -1;
  // Tested before doubling, so the sum below cannot overflow. A mailbox of 1000 octets gives a
  // limit of 10192.
  if (size < 0 || size > (LLONG_MAX - kEndRoom) / 2) return kNoLimit;
  return 2 * size + kEndRoom;
}

std::int64_t pop3_bytes_received() { return state().reader.received(); }

namespace {
std::uint64_t rows_looked_at = 0;
}  // namespace

std::uint64_t pop3_rows_looked_at() { return rows_looked_at; }

void pop3_reset_rows_looked_at() { rows_looked_at = 0; }

void pop3_note_rows_looked_at(std::size_t rows) { rows_looked_at += rows; }

// Null when no reply is kept. The pointer leads into the state, so it holds only until the kept
// reply changes.
const char* pop3_last_reply() {
  const std::string& r = state().last_reply;
  return r.empty() ? nullptr : r.c_str();
}

// --- Session -------------------------------------------------------------------------------

int pop3_init(const char* server_desc, const std::string& host, const std::string& port, const std::string& user,
              const std::string& password, const std::string& home, const std::string& folder, int log_flag,
              int timeout_seconds, int apop_flag) {
  Pop3State& s = state();
  s.home = home;
  s.folder = folder;
  s.log_flag = log_flag;
  s.last_reply.clear();
  // Left-overs of an earlier session go first, which means pop3_abandon and pop3_after_quit take
  // effect only when called after pop3_init.
  s.abandoned = 0;
  s.after_quit = nullptr;
  if (log_flag) mail_log_open(home);
  int rc = 0;
  // Checked before connecting, so a name or password that cannot be sent costs no connection.
  if (pop3_arg_is_unsafe(user) || pop3_arg_is_unsafe(password)) {
    mail_log_write("pop3_init: user or password holds a line break\n");
    rc = kPop3LoginFailed;
  }
  std::string greeting;
  if (rc == 0) {
    int r = pop3_open(host, port, timeout_seconds, greeting);
    if (r == kPop3Timeout) {
      mail_log_write("pop3_init: pop3_open timeout error iret=[%d]\n", r);
      rc = kPop3TimeoutSeen;
    } else if (r < 0) {
      mail_log_write("pop3_init: pop3_open error iret=[%d]\n", r);
      rc = kPop3ConnectFailed;
    }
  }
  if (rc == 0) {
    const char* name = apop_flag ? "pop3_apop" : "pop3_login";
    int r = apop_flag ? pop3_apop(user, password, greeting) : pop3_login(user, password);
    if (r == kPop3Timeout) {
      mail_log_write("pop3_init: %s timeout error iret=[%d]\n", name, r);
      rc = kPop3TimeoutSeen;
    } else if (r < 0) {
      mail_log_write("pop3_init: %s error iret=[%d]\n", name, r);
      rc = kPop3LoginFailed;
    }
  }
  // A failed start closes the connection without QUIT. The log stays open until pop3_shut, which
  // then answers kQuitFailed as no socket is open.
  if (rc != 0) close_connection();
  s.server_desc.clear();
  if (server_desc != nullptr) s.server_desc = std::string(server_desc).substr(0, kServerDescMax);
  return rc;
}

// The code must not be 0, which stands for a session that was not abandoned. Without QUIT the
// server does not carry out the deletions marked by DELE.
void pop3_abandon(int shut_code) { state().abandoned = shut_code; }

void pop3_after_quit(std::function<void()> fn) { state().after_quit = std::move(fn); }

int pop3_shut() {
  Pop3State& s = state();
  int rc = 0;
  std::function<void()> after_quit = std::move(s.after_quit);
  // Cleared by hand, as a moved-from std::function may still hold something. Taken out before
  // QUIT, the function is dropped when QUIT fails and cannot run in a later session.
  s.after_quit = nullptr;
  if (s.abandoned != 0) {
    rc = s.abandoned;  // no QUIT: the connection did not end as asked
  } else if (s.sock.is_open()) {
    int r = pop3_logout();
    if (r == kPop3Timeout) {
      mail_log_write("pop3_shut: pop3_logout timeout error iret=[%d]\n", r);
      rc = kPop3TimeoutSeen;
    } else if (r < 0) {
      mail_log_write("pop3_shut: pop3_logout error iret=[%d]\n", r);
      rc = kQuitFailed;
    }
  } else {
    rc = kQuitFailed;
  }
  close_connection();
  s.abandoned = 0;
  // Runs only after the server accepted QUIT, with the connection closed but the log still open
  // for what it writes.
  if (rc == 0 && after_quit) after_quit();
  if (s.log_flag) mail_log_close();
  return rc;
}

const std::string& pop3_folder() { return state().folder; }
const std::string& pop3_server_desc() { return state().server_desc; }

void pop3_reset() {
  Pop3State& s = state();
  close_connection();
  // The test's length of a second outlives the reset; the rest, the received count included,
  // starts anew.
  int second_ms = s.second_ms;
  s = Pop3State();
  s.second_ms = second_ms;
  mail_log_reset();
}

void pop3_testing_set_second_ms(int ms) {
  Pop3State& s = state();
  s.second_ms = ms > 0 ? ms : 1000;
  // Also changes a session already open: with a timeout of 30 seconds and ms 10, its next wait is
  // 300 ms.
  if (s.timeout_seconds > 0) s.timeout_ms = s.timeout_seconds * s.second_ms;
}

// --- SMTP shut-down ----------------------------------------------------------------------

SmtpState& smtp_state() { return smtp_module().smtp; }

int smtp_quit() {
  SmtpState& s = smtp_state();
  // Mode 2 uses no connection: no QUIT goes out here, and smtp_shut leaves the socket alone.
  if (s.mode == 2) return 0;
  std::string request = "QUIT\r\n";
  platform::Err e = s.sock.send_all(request.data(), request.size(), s.timeout_ms);
  if (e != platform::Err::None) {
    mail_log_write("smtp_quit: sock_write error iret=[%d],errno=[%d]\n", kCommandSendFailed,
                   platform::last_error_number());
    return kCommandSendFailed;
  }
  mail_log_write("smtp_quit: sock_write buf=%s", request.c_str());
  std::string line;
  bool line_end = false;
  int rc = smtp_module().reader.read(s.sock, s.timeout_ms, line, kReplyLineMax - 1, line_end);
  if (rc == kSockTimeout) {
    mail_log_write("smtp_quit: sock_read timeout error iret=[%d],errno=[%d]\n", rc, platform::last_error_number());
    return kPop3Timeout;
  }
  if (rc != 0) {
    mail_log_write("smtp_quit: sock_read error iret=[%d],errno=[%d]\n", rc, platform::last_error_number());
    return kCommandReadFailed;
  }
  mail_log_write("smtp_quit: sock_read buf=%s", log_line_text(line).c_str());
  // 221 is SMTP's reply to QUIT as the server closes the connection; another code counts as a
  // refusal.
  if (line.substr(0, 3) != "221") {
    s.last_reply = line.substr(0, kLastReplyMax);
    mail_log_write("smtp_quit: smtp status error\n");
    return kCommandRefused;
  }
  return 0;
}

int smtp_shut(int remove_flag) {
  SmtpState& s = smtp_state();
  int r = smtp_quit();
  if (r == kPop3Timeout) {
    mail_log_write("smtp_shut: smtp_quit timeout error iret=[%d]\n", r);
    return kSmtpQuitTimeout;
  }
  if (r < 0) {
    mail_log_write("smtp_shut: smtp_quit error iret=[%d]\n", r);
    return kQuitFailed;
  }
  if (s.mode != 2) {
    s.sock.close();
    smtp_module().reader.reset();
  }
  if (s.log_flag) mail_log_close();
  // Mode 1 has no outbox copy to deal with. In other modes the file is closed before it is removed
  // or listed.
  if (s.mode == 1) return 0;
  s.outbox.close();
  if (remove_flag) {
    // The message went: a copy that stays is listed nowhere and never sent again.
    if (platform::remove_file(s.outbox_path) != platform::Err::None) {
      mail_log_write("smtp_shut: outbox copy not removed errno[%d]\n", platform::last_error_number());
    }
    return 0;
  }
  int rc = smtp_add_outbox_uidl_file(s.outbox_name);
  if (rc != 0) mail_log_write("smtp_shut: smtp_add_outbox_uidl_file error iret=[%d]\n", rc);
  return rc;
}

int smtp_add_outbox_uidl_file(const std::string& outbox_file_name) {
  SmtpState& s = smtp_state();
  std::string path = s.outbox_folder + "/UIDL.log";
  platform::File f;
  platform::Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, f);
  // Creating first and opening on Exists needs no separate test whether the file is there, and
  // keeps the rows of an existing list.
  if (e == platform::Err::Exists) e = platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, f);
  // Moves to the end so that the new row follows the old ones instead of overwriting them.
  if (e == platform::Err::None && f.size() > 0) e = f.seek(f.size());
  if (e != platform::Err::None) {
    mail_log_write("smtp_add_outbox_uidl_file: file open error fd=[%d],errno[%d]\n", -1, platform::last_error_number());
    return kOutboxListOpenFailed;
  }
  // A copy named "m1" becomes the row "m1 out 0 0 0".
  std::string row = outbox_file_name + " out 0 0 0\n";
  if (f.write_all(row.data(), row.size()) != platform::Err::None) {
    mail_log_write("smtp_add_outbox_uidl_file: file write error iret=[%d],errno[%d]\n", -1,
                   platform::last_error_number());
    return kOutboxListWriteFailed;
  }
  return 0;
}

const char* smtp_last_reply() {
  const std::string& r = smtp_state().last_reply;
  return r.empty() ? nullptr : r.c_str();
}

// Unlike pop3_reset, this keeps the line reader's received count and drops only its buffer.
void smtp_reset() {
  smtp_module().smtp = SmtpState();
  smtp_module().reader.reset();
}

}  // namespace tlv
