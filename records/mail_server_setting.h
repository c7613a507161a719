// The installation's mail servers, the single record of the data file
// "mailserver": POP3 and SMTP servers and ports, time-out, options, the POP3
// user and password. The password is held plain in memory and stored only
// in scrambled form; a settings page shows a mask of asterisks in its place.
#pragma once

#include <array>
#include <string>

#include "records/password_scrambler.h"
#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class MailServerSetting : public DataObject {
 public:
  // What a page shows in place of the password.
  static constexpr const char* kPasswordMask = "***************";
  // The longest password accepted: its stored form, up to three characters
  // per byte, then fits the 255 bytes through which every reader of the
  // file takes it.
  static constexpr std::size_t kPasswordMax = 85;

  // The fields stay empty until a load or clear.
  MailServerSetting() = default;
  // The stored password text is wiped (the scrambler wipes its own).
  ~MailServerSetting() override;
  MailServerSetting(const MailServerSetting&) = delete;
  MailServerSetting& operator=(const MailServerSetting&) = delete;

  // "pop3server", "pop3", "smtpserver", "smtp", "timeout", "mhmsgid",
  // "popbsmtp", "pop3apop", "pop3uid", "pop3pwd"; kUnknownKey for other keys. A
  // negative time-out stays stored and answers kNegativeTimeout. "pop3pwd": one to
  // fifteen asterisks (the mask posted back) keep the password; any other
  // text, the empty one too, becomes the password (0), except a text longer
  // than kPasswordMax bytes, refused with kTooLong.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  // kNotAllowed for a port that is neither empty nor an integer once trailing
  // blanks are trimmed (nothing written). The password is written scrambled
  // only when it was changed since the load; an unchanged one keeps the
  // stored text, and the mask itself leaves "pop3pwd" alone.
  int write_fields(DataFile& file) override;
  // Always 0; a missing "pop3pwd" is an empty password.
  int read_fields(DataFile& file) override;

  IntegerValue& timeout() { return timeout_; }
  TextValue64& pop3server() { return pop3server_; }
  TextValue64& pop3() { return pop3_; }
  TextValue64& smtpserver() { return smtpserver_; }
  TextValue64& smtp() { return smtp_; }
  CheckboxValue& mhmsgid() { return mhmsgid_; }
  CheckboxValue& popbsmtp() { return popbsmtp_; }
  TextValue64& pop3uid() { return pop3uid_; }
  Default2TextValue& pop3apop() { return pop3apop_; }
  // The plain password, for the mail connection only.
  const std::string& pop3_password() const { return password_.plain(); }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;
  int set_password(const char* text);
  int put_password(DataFile& file);
  int read_password(DataFile& file);
  void forget_stored_password();

  IntegerValue timeout_;
  TextValue64 pop3server_;
  TextValue64 pop3_;
  TextValue64 smtpserver_;
  TextValue64 smtp_;
  CheckboxValue mhmsgid_;
  CheckboxValue popbsmtp_;
  TextValue64 pop3uid_;
  PasswordScrambler password_;
  // "pop3pwd" as read, written back as it is while the password is unchanged.
  std::string stored_password_;
  bool password_changed_ = false;
  Default2TextValue pop3apop_;
};

}  // namespace tlv
