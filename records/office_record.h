// The company's record, the single record of the data file "office": name
// and contact data, the login kind, and (OfficeRecord) the top and login
// images, mail use and the password-saving kind.
#pragma once

#include <array>
#include <string>

#include "records/setting_values.h"
#include "store/attachment_list.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class OfficeInfo : public DataObject {
 public:
  OfficeInfo();

  // "Name", "Mail", "Url", "Tel", "Fax", "Login"; kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  int path(std::string& out) const override;
  // kRequiredEmpty without a name, nothing written.
  int write_fields(DataFile& file) override;
  // A stored empty name loads; a stored Login other than "0", "1", "2" gives kMissing.
  int read_fields(DataFile& file) override;

  RequiredTextValue& name() { return name_; }
  TextValue256& mail() { return mail_; }
  TextValue256& url() { return url_; }
  TextValue64& tel() { return tel_; }
  TextValue64& fax() { return fax_; }
  ZeroOneTwoValue& login() { return login_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  RequiredTextValue name_;
  TextValue256 mail_;
  TextValue256 url_;
  TextValue64 tel_;
  TextValue64 fax_;
  ZeroOneTwoValue login_;
};

class OfficeRecord : public OfficeInfo {
 public:
  // Mail use on, no images, no password-saving kind; the company fields cleared.
  // A later clear resets the company fields only.
  OfficeRecord();

  // The image, mail-use and password-saving keys, then the company's.
  int set_field(const char* key, const char* text) override;
  // The company fields only.
  void clear() override;
  int write_fields(DataFile& file) override;
  // The company fields' failure is returned; the others' codes are not.
  int read_fields(DataFile& file) override;
  // The directory under the attachment directory where the images lie.
  virtual int full_path(std::string& out) const;

  FileRef& top_image() { return top_image_; }
  FileRef& login_image() { return login_image_; }
  CheckboxValue& mailuse() { return mailuse_; }
  OneTwoValue& savepwdkind() { return savepwdkind_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  FileRef top_image_;
  FileRef login_image_;
  CheckboxValue mailuse_;
  OneTwoValue savepwdkind_;
};

}  // namespace tlv
