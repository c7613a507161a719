// The POP3 protocol log "MAIL.log" in the user's home directory: one fresh
// file per logging session, private to its owner (0600). Callers never hand
// it a password, an APOP digest or message lines; its own failures are kept
// here and never reach the response.
#pragma once

#include <string>

namespace tlv {

inline constexpr const char* kMailLogName = "MAIL.log";

// Opens (creating, or truncating a file of an earlier session) home/MAIL.log.
void mail_log_open(const std::string& home);
// Formats one line and writes it while the log is open.
void mail_log_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void mail_log_close();
bool mail_log_is_open();
// The last failure of the log ("" when none): kept for diagnosis only.
const std::string& mail_log_last_error();
// Closes the log and forgets its failures (tests).
void mail_log_reset();

}  // namespace tlv
