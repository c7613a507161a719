// The POP3 client: one connection per process at a time, kept in module
// state, with USER/PASS or APOP login, STAT, UIDL, RETR (mailbox_sync.h),
// DELE, RSET and QUIT, and the closing half of the SMTP client. Every wait
// is bounded by the account's time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/codes.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace tlv {

// One row of a UIDL table (the server's list, or a row of "UIDL.log").
struct UidlRow {
  int number = 0;
  std::string uid;          // at most 127 bytes
  int seen = 0;
  int is_new = 0;
  int deleted = 0;
  int expire = 0;           // in memory only: left out of the next "UIDL.log"
  std::string file_name;    // the message file's name
  std::string server_desc;  // the receiving account's id, at most 128 bytes
  int skip = 0;             // in memory only: not retrieved in this run
};

inline constexpr std::size_t kUidlUidMax = 127;
inline constexpr std::size_t kUidlServerDescMax = 128;
inline constexpr std::size_t kServerDescMax = 63;
inline constexpr std::size_t kLastReplyMax = 127;
// The line buffer: a reply line comes in pieces of at most
// kReplyLineMax - 1 bytes, each taken as one line.
inline constexpr std::size_t kReplyLineMax = 8191;

// A multi-line list comes whole within this many I/O time-outs.
inline constexpr int kPop3ListTimeouts = 4;

// --- Session -------------------------------------------------------------------------
// Opens a session: greeting, then USER/PASS (or APOP). 0, kPop3ConnectFailed,
// kPop3LoginFailed, kPop3TimeoutSeen. A user name or password holding CR, LF or NUL is
// refused (kPop3LoginFailed) before anything is sent.
int pop3_init(const char* server_desc, const std::string& host, const std::string& port,
              const std::string& user, const std::string& password, const std::string& home,
              const std::string& folder, int log_flag, int timeout_seconds, int apop_flag);
// QUIT and close. 0, kQuitFailed, kPop3TimeoutSeen. After a run that must not
// commit its deletions (pop3_abandon), the connection is dropped without
// QUIT and the result is the code given there.
int pop3_shut();
// Marks the session so that pop3_shut sends no QUIT: the server then keeps
// every message marked for deletion. pop3_shut answers shut_code
// (kQuitFailed, or kPop3TimeoutSeen after a time-out).
void pop3_abandon(int shut_code);
// Called once by pop3_shut after a QUIT the server accepted (the deletions
// of the session are then done); forgotten when the session ends otherwise.
void pop3_after_quit(std::function<void()> fn);

// --- Commands (0 or the command's codes; kPop3Timeout) --------------------------
int pop3_open(const std::string& host, const std::string& port, int timeout_seconds,
              std::string& greeting);
int pop3_login(const std::string& user, const std::string& password);
int pop3_apop(const std::string& user, const std::string& password, const std::string& greeting);
int pop3_stat();  // the message count, or a code; notes the mailbox size
// Fills at most `count` rows (the table is resized to count); later lines
// are read and ignored, up to a margin past `count` (kListFailed beyond it). The
// whole list comes within a few time-outs (kPop3Timeout past them).
int pop3_uidl(int count, std::vector<UidlRow>& table);
int pop3_dele(int number);
int pop3_rset();
int pop3_logout();
// The index pop3_find_uidl_row answers when no row matches.
inline constexpr int kNoUidlRow = -1;
int pop3_find_uidl_row(const std::vector<UidlRow>& table, std::string_view uid,
                       std::string_view server_desc);
// The most bytes a RETR reply of the session may hold, from the mailbox
// size the last STAT announced; -1 when none was announced.
long long pop3_retr_limit();
// Bytes taken from connections since pop3_reset (tests).
std::int64_t pop3_bytes_received();
// The unique id rows that lookups have looked at since the reset (a search
// looks at each row before its match, a hash set at one): tests compare it
// across list lengths, where a time would measure the machine.
std::uint64_t pop3_rows_looked_at();
void pop3_reset_rows_looked_at();
void pop3_note_rows_looked_at(std::size_t rows);
// The last refused reply (at most 127 bytes), or nullptr when there is none.
const char* pop3_last_reply();
// The text a command argument may not hold: CR, LF or NUL.
bool pop3_arg_is_unsafe(std::string_view arg);

// --- Lines of the open connection (for the mailbox operations) -------------------------
// Sends bytes; 0, kSockTimeout, kSockFailed. `op` names the caller in the log;
// log_text is what the log shows of the request ("" writes no line).
int pop3_send(const char* op, std::string_view request, std::string_view log_text);
// Reads one reply line with its CR LF, or its next kReplyLineMax - 1 bytes;
// 0, kSockTimeout, kSockFailed (also a closed connection). log_line writes it to the log.
int pop3_read_line(const char* op, std::string& line, bool log_line);
// Reads the next piece of a line of a multi-line reply: at most max bytes,
// ending at the line's LF when it is in reach (line_end then true).
int pop3_read_piece(std::string& piece, std::size_t max, bool& line_end);
// Sends a request and checks that its one-line reply starts with "+OK":
// 0, write_code, read_code, status_code or kPop3Timeout.
int pop3_command(const char* op, const std::string& request, std::string_view log_text,
                 int write_code, int read_code, int status_code);
// Keeps a refused reply as the last POP3 reply.
void pop3_keep_reply(std::string_view reply);

// Module state read by the mailbox operations.
const std::string& pop3_folder();
const std::string& pop3_server_desc();
// Closes the connection and the log and empties the state (tests).
void pop3_reset();
// Tests: how many milliseconds one second of time-out lasts (1000 = real),
// from the next wait on, in an open session too: a test logs in with a long
// second and waits for a silent server's time-out with a short one.
void pop3_testing_set_second_ms(int ms);

// --- SMTP shut-down -------------------------------------------------------------------
// Nothing in this system opens an SMTP connection; the state is kept so that
// a session that has one closes it in order.
struct SmtpState {
  platform::Socket sock;
  int mode = 0;  // 2: shared connection left open; 1: no outbox file
  int log_flag = 0;
  platform::File outbox;
  std::string outbox_path;
  std::string outbox_name;
  std::string outbox_folder;
  std::string last_reply;
  int timeout_ms = 30000;
};
SmtpState& smtp_state();
int smtp_quit();
int smtp_shut(int remove_flag);
int smtp_add_outbox_uidl_file(const std::string& outbox_file_name);
const char* smtp_last_reply();
void smtp_reset();

}  // namespace tlv
