/*
 * Keeps one log file and the text of its last failure in a single static object that the functions
 * here share. Writes are dropped while no file is open. Failures are stored as text instead of
 * returned, so logging never interrupts the caller.
 */
#include "mail/mail_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace tlv {

namespace {

struct MailLog {
  platform::File file;
  std::string last_error;
};

MailLog& mail_log() {
  static MailLog log;
  return log;
}

}  // namespace

void mail_log_open(const std::string& home) {
  MailLog& log = mail_log();
  log.file.close();
  std::string path = home + "/" + kMailLogName;
  // A fresh private file: the old one (or a link put in its place) goes first,
  // so the exclusive create never writes through anything it did not make.
  platform::Err e = platform::remove_file(path);
  // NotFound just means there was no earlier log; any other removal error skips the create and is
  // the one recorded below.
  if (e == platform::Err::None || e == platform::Err::NotFound) {
    e = platform::open_file(path, platform::Share::Us, platform::Disposition::CreateNew, log.file);
  }
  if (e != platform::Err::None) {
    log.file.close();
    log.last_error = std::string("mail log open error ") + platform::err_name(e);
  }
}

void mail_log_write(const char* format, ...) {
  MailLog& log = mail_log();
  if (!log.file.is_open()) return;
  va_list ap;
  va_start(ap, format);
  char small[1024];
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string line;
  // n leaves out the terminating null: 1023 characters fit in small, 1024 need the second pass.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    line.assign(small, static_cast<std::size_t>(n));
  } else if (n > 0) {
    line.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  if (platform::Err e = log.file.write_all(line.data(), line.size()); e != platform::Err::None) {
    log.last_error = std::string("mail log write error ") + platform::err_name(e);
  }
}

void mail_log_close() { mail_log().file.close(); }

bool mail_log_is_open() { return mail_log().file.is_open(); }

const std::string& mail_log_last_error() { return mail_log().last_error; }

// Only this clears last_error; a later successful open or write leaves the old text.
void mail_log_reset() {
  mail_log().file.close();
  mail_log().last_error.clear();
}

}  // namespace tlv
