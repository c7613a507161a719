/*
 * Moves the mail server record between memory and its data file through one field table, whose
 * last entry hands the password to functions of its own. The password is held twice: plain in
 * password_, and as the file's exact text in stored_password_. Loading fills both, setting a new
 * password changes only the plain one and raises password_changed_, and writing scrambles it anew
 * only when that flag is up.
 */
#include "records/mail_server_setting.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr const char* kPasswordKey = "pop3pwd";

// One to fifteen asterisks: the mask, or a part of it, posted back.
bool is_mask_prefix(std::string_view text) {
  std::string_view mask = MailServerSetting::kPasswordMask;
  // For example, "***" equals the first three characters of the mask and matches, while sixteen
  // asterisks are too long. Empty text is no match, so it can clear the password.
  return !text.empty() && text.size() <= mask.size() && mask.substr(0, text.size()) == text;
}

// Trims trailing blanks, CR and LF from the stored port itself; then it must
// be empty or an integer.
bool trim_port(FieldValue& port) {
  std::string text = port.c_str();
  str_trim_right(text);
  // Written back only if something was cut: "110 \r\n" becomes "110".
  if (text.size() != port.length()) port.set(text.c_str());
  return text.empty() || str_is_integer(text);
}

}  // namespace

MailServerSetting::~MailServerSetting() { forget_stored_password(); }

// The password, kept scrambled in the file and never shown, is a part.
struct MailServerSetting::Fields {
  static int set_password_key(MailServerSetting& r, const char* key, const char* text) {
    return key_equals(key, kPasswordKey) ? r.set_password(text) : kUnknownKey;
  }
  static void clear_password(MailServerSetting& r) {
    r.password_.clear();
    // The stored text must go too, or a save after clear would write the old password back as
    // unchanged.
    r.forget_stored_password();
  }

  static constexpr FieldSpec<MailServerSetting> kSpecs[] = {
      field<&MailServerSetting::pop3server_>("pop3server"),
      field<&MailServerSetting::pop3_>("pop3", Put::Value, "110"),
      field<&MailServerSetting::smtpserver_>("smtpserver"),
      field<&MailServerSetting::smtp_>("smtp", Put::Value, "25"),
      field<&MailServerSetting::timeout_>("timeout", Put::Value, "3"),
      field<&MailServerSetting::mhmsgid_>("mhmsgid", Put::Value, "0"),
      field<&MailServerSetting::popbsmtp_>("popbsmtp", Put::Value, "0"),
      field<&MailServerSetting::pop3apop_>("pop3apop"),
      field<&MailServerSetting::pop3uid_>("pop3uid"),
      part<MailServerSetting>({.set = set_password_key,
                               .clear = clear_password,
                               .write = [](MailServerSetting& r, DataFile& f) { return r.put_password(f); },
                               .read = [](MailServerSetting& r, DataFile& f) { return r.read_password(f); }}),
  };
};

// A negative timeout is stored and refused.
int MailServerSetting::set_field(const char* key, const char* text) {
  const int rc = FieldTable<Fields::kSpecs>::set(*this, key, text);
  if (rc == 0 && key_equals(key, "timeout") && timeout_.as_int() < 0) return kNegativeTimeout;
  return rc;
}

int MailServerSetting::set_password(const char* text) {
  std::string_view given = text == nullptr ? "" : text;
  if (is_mask_prefix(given)) return 0;
  if (given.size() > kPasswordMax) return kTooLong;
  // The same password does not raise the flag, so the stored text stays as it is, byte for byte.
  if (given == password_.plain()) return 0;
  password_.set_plain(given);
  password_changed_ = true;
  return 0;
}

void MailServerSetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int MailServerSetting::path(std::string& out) const {
  out = "mailserver";
  return 0;
}

int MailServerSetting::write_fields(DataFile& file) {
  // Both ports are trimmed before either result is tested, so a bad POP3 port does not leave the
  // SMTP port untrimmed.
  const bool pop3_ok = trim_port(pop3_);
  const bool smtp_ok = trim_port(smtp_);
  if (!pop3_ok || !smtp_ok) return kNotAllowed;
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int MailServerSetting::put_password(DataFile& file) {
  if (password_.plain() == kPasswordMask) return 0;
  if (password_changed_) {
    password_.scramble();
    // Wipes the old stored text before the new one takes its place.
    forget_stored_password();
    stored_password_ = password_.scrambled();
    password_changed_ = false;
  }
  return file.put(kPasswordKey, stored_password_, true);
}

int MailServerSetting::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int MailServerSetting::read_password(DataFile& file) {
  // Read whole, whatever its length, so that a save without a change of
  // password never loses what the file holds.
  FieldValue stored;
  file.get(kPasswordKey, stored);
  forget_stored_password();
  stored_password_ = stored.c_str();
  password_.clear();
  // A text that cannot be taken as scrambled leaves the plain password empty, while
  // stored_password_ still holds it for the next save.
  if (password_.set_scrambled(stored_password_) == 0) password_.unscramble();
  password_changed_ = false;
  return 0;
}

void MailServerSetting::forget_stored_password() {
  // Clearing a string only drops its length, so the characters are overwritten first.
  std::fill(stored_password_.begin(), stored_password_.end(), '\0');
  stored_password_.clear();
  password_changed_ = false;
}

}  // namespace tlv
