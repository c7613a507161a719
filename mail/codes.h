// Codes the mail layer answers beside the common ones of store/codes.h, by
// meaning. The POP3 client's small codes are reused from one operation to
// the next with other meanings: each meaning has its own name, even where
// two share a number (kPop3Timeout and kMissingArgument are both -99).
#pragma once

#include "store/codes.h"

namespace tlv {

// --- Socket lines -------------------------------------------------------------------
inline constexpr int kSockFailed = -1;   // a send or receive failed, or the peer closed mid-line
inline constexpr int kSockTimeout = -9;  // a socket wait ran past the I/O time-out

// --- POP3 commands (each command's write, read and status codes) -----------------------
inline constexpr int kPop3Timeout = -99;      // a wait ran past the time-out
inline constexpr int kPop3TimeoutSeen = -15;  // the same, as the session sees it
inline constexpr int kCommandSendFailed = -1;  // the command not sent
inline constexpr int kCommandReadFailed = -2;  // its reply not read
// The reply did not start with "+OK" (SMTP: "221"), or a STAT reply held no count.
inline constexpr int kCommandRefused = -3;
inline constexpr int kPassSendFailed = -4;   // a login's PASS not sent
inline constexpr int kPassReadFailed = -5;   // its reply not read
inline constexpr int kPassRefused = -6;      // the password refused
inline constexpr int kListFailed = -4;       // a UIDL list line not read, or more lines than announced
// A user name or password holding CR, LF or NUL, or an APOP secret too long.
inline constexpr int kUnsafeArgument = -1;
inline constexpr int kNoApopTimestamp = -1;  // the greeting has no "<...>" to digest

// --- POP3 and SMTP sessions ------------------------------------------------------------
inline constexpr int kPop3ConnectFailed = -1;   // the server not reached, or no greeting from it
inline constexpr int kPop3LoginFailed = -2;     // the login refused or cut off, or a user or password unsafe to send
inline constexpr int kQuitFailed = -8;          // POP3 or SMTP QUIT failed
inline constexpr int kSmtpQuitTimeout = -14;    // the SMTP QUIT's reply did not come in time
inline constexpr int kOutboxListOpenFailed = -11;   // the outbox's "UIDL.log" not opened to add a row
inline constexpr int kOutboxListWriteFailed = -12;  // the outbox's row not written

// --- Mailbox synchronisation -----------------------------------------------------------
// A command of the run that failed, other than by a time-out.
inline constexpr int kSyncStatFailed = -3;     // STAT
inline constexpr int kSyncUidlFailed = -5;     // UIDL
inline constexpr int kSyncDeleFailed = -6;     // DELE
inline constexpr int kSyncRetrFailed = -7;     // RETR, or the message file's sync
inline constexpr int kSyncWriteFailed = -9;    // a short write to "UIDL.new" or "MSGCNT.log"
// "MSGCNT.log", "UIDL.log", "UIDL.new" or "UIDL.del" not opened, created, removed or put in place.
inline constexpr int kSyncOpenFailed = -10;
inline constexpr int kSyncReadFailed = -11;    // a line of "MSGCNT.log" or "UIDL.log" not read
inline constexpr int kSyncRenameFailed = -12;  // the files of a run not put in place
inline constexpr int kSyncExamineFailed = -13; // "UIDL.log" not examined, other than absent
// A file written in place (the held list) or a run's record of names not written.
inline constexpr int kInPlaceWriteFailed = -1;
inline constexpr int kMessageFileFailed = -1;  // no message file could be created
inline constexpr int kHeaderDiffers = -1;      // a line that does not begin with the header

// --- RETR into a message file ---------------------------------------------------------
inline constexpr int kRetrTooLarge = 1;  // not an error: the message did not fit the budget
inline constexpr int kRetrOpenFailed = -1;   // the message file not created
inline constexpr int kRetrSendFailed = -2;   // RETR not sent
inline constexpr int kRetrReadFailed = -3;   // its status line not read
inline constexpr int kRetrRefused = -4;      // its status line not "+OK"
inline constexpr int kRetrLineFailed = -5;   // a message line not read, or the reply past the mailbox size
inline constexpr int kRetrWriteFailed = -6;  // the message file not written
inline constexpr int kRetrDropFailed = -9;   // a line not read while dropping a message too large

// --- Record file reader --------------------------------------------------------------
inline constexpr int kReaderReadFailed = -101;  // a read error, never taken for the end of the file
inline constexpr int kReaderNoKey = -111;      // the current record has no field of that key
inline constexpr int kReaderNoCurrent = -112;  // no current record
inline constexpr int kReaderNoRecords = -120;  // nothing parsed
inline constexpr int kReaderNoFile = -121;     // no file open

// --- Mail accounts -------------------------------------------------------------------
inline constexpr int kAccountNoPop3Host = -2734;  // stored for an account in use without a POP3 server
// Two stored statuses set outside this system that still allow a check, as 0 does.
inline constexpr int kAccountStatusCheckable1 = -2798;
inline constexpr int kAccountStatusCheckable2 = -2794;  // the other of the two

// --- The receive session ------------------------------------------------------------
inline constexpr int kRecvConnectFailed = -2710;    // the POP3 server not reached
inline constexpr int kRecvLoginRefused = -2711;     // the server refused the account's login
inline constexpr int kRecvStartFailed = -2712;      // the POP3 session not started for another reason
inline constexpr int kRecvUidlFailed = -2713;       // the server's UIDL list not read
inline constexpr int kRecvFailed = -2714;           // a receive run failed (its POP3 error kept for the page)
inline constexpr int kRecvCheckOpenFailed = -2715;  // a new-mail check could not open its count file
inline constexpr int kRecvCheckFailed = -2716;      // a new-mail check failed otherwise
inline constexpr int kRecvQuitFailed = -2717;       // the POP3 QUIT failed: the folder stays locked
inline constexpr int kRecvTimeout = -2719;          // the server did not answer in time
inline constexpr int kRecvSmtpShutFailed = -2724;   // the SMTP session not closed cleanly
inline constexpr int kRecvExamineFailed = -2741;    // a listed message file that cannot be examined
inline constexpr int kRecvNoMemory = -2742;         // no memory for the folder's list
// The folder's "UIDL.log" not opened, read or put back from its backup.
inline constexpr int kRecvUidlOpenFailed = -2743;
// The folder not taken for the session: its lock, its directories, or the
// list a dead session left half-written.
inline constexpr int kRecvLockFailed = -2744;
inline constexpr int kRecvRewindFailed = -2746;     // the held "UIDL.log" not read again from its start
inline constexpr int kRecvUidlWriteFailed = -2747;  // "UIDL.log" not written, removed or put back
inline constexpr int kRecvUidlCutFailed = -2749;    // "UIDL.log" not cut to its new length
inline constexpr int kRecvUidlBusy = -2750;         // another session holds "UIDL.log" or its backup
inline constexpr int kRecvFolderBusy = -2754;       // another session holds the folder
inline constexpr int kRecvNoEntries = -2760;        // the folder's list holds no entry
inline constexpr int kRecvNoUidlLog = -2761;        // the folder has no "UIDL.log"
inline constexpr int kRecvNoCurrent = -2762;        // no current entry of the list
inline constexpr int kRecvNoDefaultAccount = -99;   // the user's mail setting names no default account
// A listed message file that cannot be examined.
inline constexpr int kMessageStatFailed = -1;

}  // namespace tlv
