// Two small records of the mail module that every request needs: the mail
// options of the installation (mail/setting) and of each user
// (user/<uid>/mail/setting), and the cached number of new mails of a user
// (user/<uid>/mail/count) that the header's indicator shows.
#pragma once

#include <string>

#include "records/codes.h"
#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

class MailSetting : public PagedListSetting {
 public:
  MailSetting();

  // Every key is accepted whatever the owner; keys ignore ASCII case.
  // "defacc" adds the account id unless listed. kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // mail/setting for the system record, else user/<uid>/mail/setting.
  int path(std::string& out) const override;
  // The system record takes the system-only keys, a user's record the
  // per-user ones; "sendlog" and "recvlog" are written by neither.
  int write_fields(DataFile& file) override;
  // Always 0.
  int read_fields(DataFile& file) override;

  IdList defacc;  // default mail accounts
  CheckboxValue send;
  CheckboxValue sendsave;
  CheckboxValue sendlog;
  CheckboxValue recvlog;
  TextValue64 indent;
  CheckboxValue body;
  CheckboxValue pfilter;
  CheckboxValue mhmsgid;
  IntegerValue bodysize;
  IntegerValue signdefault;
  CheckboxValue mailuse;
  CheckboxValue brflg;
  IntegerValue brsize;
  CheckboxValue mailintg;
};

class MailCount : public DataObject {
 public:
  MailCount() = default;

  void clear() override;
  // user/<uid>/mail/count; kNoOwner without an owner.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  int record_set_user_id(const char* user_id) { return owner.set(user_id); }
  // Writes the count as record 1 of the user's file, created when missing.
  // 0, the owner setter's code, or the store's.
  int store(const char* user_id, int count_value);

  IntegerValue count;
  IdValue owner;
};

}  // namespace tlv
