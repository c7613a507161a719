// A user's POP3 accounts: the account record (the user's own server
// settings or a reference to the installation's), the index that lists them,
// and the new-mail count the page header shows, which checks every usable
// account on its server and keeps a failed check's code in the account.
#pragma once

#include <string>

#include "mail/codes.h"
#include "records/mail_server_setting.h"
#include "records/password_scrambler.h"
#include "records/setting_values.h"
#include "store/data_object_list.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

// Stores any text; resets to "1".
class DefaultOneTextField : public CodeValue {
 public:
  int reset() override { return set("1"); }
};

// "1", "2" or "3" (by integer reading); anything else resets and answers kNotAllowed.
class OneTwoThreeField : public CodeValue {
 public:
  int set(const char* text) override;
  int reset() override;
};

class MailAccount : public MailServerSetting {
 public:
  MailAccount();
  ~MailAccount() override;

  // Keys ignore ASCII case; "id", the account's own keys ("Mail" sets
  // "mymail"), "_word" (a prefix of the mask keeps the password, "" clears
  // it), else the server settings' keys.
  int set_field(const char* key, const char* text) override;
  const char* display_text() const override { return account_.c_str(); }
  void clear() override;
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int set_user_id(const char* text) { return owner_.set(text); }
  const IdValue& owner() const { return owner_; }
  // Loads the account's first record; a missing file falls back on the
  // system mail account (with an owner) or on "mailserver" (without).
  int load_account(const char* owner);
  // Writes `code` as the receive status into record <account id>, changing
  // no other key of the file.
  int save_status(const char* owner, const char* account_id, int code);
  // Whether a load found the account's record.
  bool found() const { return found_; }

  // The password in plain text, unscrambled for the login only.
  std::string login_password() const;

  CheckboxValue& use() { return use_; }
  FieldValue& name() { return name_; }
  RequiredTextValue64& account() { return account_; }
  RequiredTextValue& mymail() { return mymail_; }
  Default2TextValue& apop() { return apop_; }
  OneTwoThreeField& pop3kind() { return pop3kind_; }
  OneTwoThreeField& smtpkind() { return smtpkind_; }
  TextValue64& userid() { return userid_; }
  DefaultOneTextField& color() { return color_; }
  IdValue& folderid() { return folderid_; }
  DefaultOneTextField& sync() { return sync_; }
  IntegerValue& rstatus() { return rstatus_; }
  FieldValue& rstatusmsg() { return rstatusmsg_; }

 private:
  struct Fields;
  int set_password(const char* text);

  CheckboxValue use_;
  FieldValue name_;
  RequiredTextValue64 account_;
  RequiredTextValue mymail_;
  Default2TextValue apop_;
  OneTwoThreeField pop3kind_;
  OneTwoThreeField smtpkind_;
  TextValue64 userid_;
  // "_word" as stored (scrambled) and, once changed by a setter, the new
  // plain password.
  std::string stored_word_;
  PasswordScrambler new_word_;
  bool word_changed_ = false;
  DefaultOneTextField color_;
  IdValue folderid_;
  DefaultOneTextField sync_;
  IntegerValue rstatus_;
  FieldValue rstatusmsg_;
  IdValue owner_;
  bool server_record_ = false;
  bool found_ = false;
};

class MailAccountIndex : public DataObjectList {
 public:
  MailAccountIndex() { set_load_details(true); }
  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  MailAccount* account(int index) const { return dynamic_cast<MailAccount*>(item(index)); }

 protected:
  FieldValue* owner_value() override { return &owner_; }

 private:
  IdValue owner_;
};

// The number of messages waiting on the servers of the user's usable
// accounts (with detail, those "UIDL.log" does not list), or a code; kMissingArgument
// without a user id.
int mail_new_mail_count(const char* user_id, int detail);

}  // namespace tlv
