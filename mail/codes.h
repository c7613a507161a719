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
inline constexpr int kCommandSendFailed = -1;
inline constexpr int kCommandReadFailed = -2;
inline constexpr int kCommandRefused = -3;   // the reply did not start with "+OK" (SMTP: "221")
inline constexpr int kPassSendFailed = -4;
inline constexpr int kPassReadFailed = -5;
inline constexpr int kPassRefused = -6;
inline constexpr int kListFailed = -4;       // a UIDL list line not read, or more lines than announced
// A user name or password holding CR, LF or NUL, or an APOP secret too long.
inline constexpr int kUnsafeArgument = -1;
inline constexpr int kNoApopTimestamp = -1;  // the greeting has no "<...>" to digest

// --- POP3 and SMTP sessions ------------------------------------------------------------
inline constexpr int kPop3ConnectFailed = -1;
inline constexpr int kPop3LoginFailed = -2;
inline constexpr int kQuitFailed = -8;          // POP3 or SMTP QUIT failed
inline constexpr int kSmtpQuitTimeout = -14;
inline constexpr int kOutboxListOpenFailed = -11;
inline constexpr int kOutboxListWriteFailed = -12;

// --- Mailbox synchronisation -----------------------------------------------------------
inline constexpr int kSyncStatFailed = -3;
inline constexpr int kSyncUidlFailed = -5;
inline constexpr int kSyncDeleFailed = -6;
inline constexpr int kSyncRetrFailed = -7;
inline constexpr int kSyncWriteFailed = -9;    // a short write to "UIDL.new" or "MSGCNT.log"
inline constexpr int kSyncOpenFailed = -10;    // "MSGCNT.log", "UIDL.log" or "UIDL.new" not opened
inline constexpr int kSyncReadFailed = -11;    // a line of "MSGCNT.log" or "UIDL.log" not read
inline constexpr int kSyncRenameFailed = -12;  // the files of a run not put in place
inline constexpr int kSyncExamineFailed = -13; // "UIDL.log" not examined, other than absent
// A file written in place (the held list) or a run's record of names not written.
inline constexpr int kInPlaceWriteFailed = -1;
inline constexpr int kMessageFileFailed = -1;  // no message file could be created
inline constexpr int kHeaderDiffers = -1;      // a line that does not begin with the header

// --- RETR into a message file ---------------------------------------------------------
inline constexpr int kRetrTooLarge = 1;  // not an error: the message did not fit the budget
inline constexpr int kRetrOpenFailed = -1;
inline constexpr int kRetrSendFailed = -2;
inline constexpr int kRetrReadFailed = -3;
inline constexpr int kRetrRefused = -4;
inline constexpr int kRetrLineFailed = -5;   // a message line not read, or the reply past the mailbox size
inline constexpr int kRetrWriteFailed = -6;
inline constexpr int kRetrDropFailed = -9;   // a line not read while dropping a message too large

// --- Record file reader --------------------------------------------------------------
inline constexpr int kReaderReadFailed = -101;
inline constexpr int kReaderNoKey = -111;      // the current record has no field of that key
inline constexpr int kReaderNoCurrent = -112;  // no current record
inline constexpr int kReaderNoRecords = -120;  // nothing parsed
inline constexpr int kReaderNoFile = -121;     // no file open

// --- Mail accounts -------------------------------------------------------------------
inline constexpr int kAccountNoPop3Host = -2734;
// Two stored statuses set outside this system that still allow a check, as 0 does.
inline constexpr int kAccountStatusCheckable1 = -2798;
inline constexpr int kAccountStatusCheckable2 = -2794;

// --- The receive session ------------------------------------------------------------
inline constexpr int kRecvConnectFailed = -2710;
inline constexpr int kRecvLoginRefused = -2711;
inline constexpr int kRecvStartFailed = -2712;
inline constexpr int kRecvUidlFailed = -2713;
inline constexpr int kRecvFailed = -2714;
inline constexpr int kRecvCheckOpenFailed = -2715;
inline constexpr int kRecvCheckFailed = -2716;
inline constexpr int kRecvQuitFailed = -2717;
inline constexpr int kRecvTimeout = -2719;
inline constexpr int kRecvSmtpShutFailed = -2724;
inline constexpr int kRecvExamineFailed = -2741;
inline constexpr int kRecvNoMemory = -2742;
inline constexpr int kRecvUidlOpenFailed = -2743;
inline constexpr int kRecvLockFailed = -2744;
inline constexpr int kRecvRewindFailed = -2746;
inline constexpr int kRecvUidlWriteFailed = -2747;
inline constexpr int kRecvUidlCutFailed = -2749;
inline constexpr int kRecvUidlBusy = -2750;
inline constexpr int kRecvFolderBusy = -2754;
inline constexpr int kRecvNoEntries = -2760;
inline constexpr int kRecvNoUidlLog = -2761;
inline constexpr int kRecvNoCurrent = -2762;
inline constexpr int kRecvNoDefaultAccount = -99;
// A listed message file that cannot be examined.
inline constexpr int kMessageStatFailed = -1;

}  // namespace tlv
