// The portal's top menu settings: one number per module word and the
// icon-menu flag. The system's record is topmenu/setting; a user with a
// record of their own has user/<id>/topmenu/setting.
#pragma once

#include <array>
#include <string>

#include "records/setting_values.h"
#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class TopMenuSetting : public DataObject {
 public:
  static constexpr int kFieldCount = 15;

  TopMenuSetting();

  // The fifteen keys ("info" ... "schgrp"); kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  // 5 for every module word, 1 for "sch" and "schgrp", icon menu "0".
  void clear() override;
  // topmenu/setting without an owner, else user/<owner as stored>/topmenu/setting.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  // Always 0.
  int read_fields(DataFile& file) override;

  virtual int set_user_id(const char* text);
  // Gives the owner a copy of the system's record (its defaults when the
  // system has none), saved as record 1 of the owner's file whether or not
  // that file held one. Without an owner: 0, nothing written.
  virtual int copy_from_system();
  // The same with the system's record already loaded, for a caller that
  // gives it to many owners.
  int copy_from(TopMenuSetting& system);

  // A field by its key (ASCII case ignored), or null.
  FieldValue* field(const char* key);
  const IdValue& user_id() const { return user_id_; }

 private:
  // The keys in file order, with their values' places: a nested class
  // of the source file, so that its table names the private members.
  struct Fields;

  IntegerValue info_;
  IntegerValue mail_;
  IntegerValue memo_;
  IntegerValue circle_;
  IntegerValue flow_;
  IntegerValue koubai_;
  IntegerValue forum_;
  IntegerValue todo_;
  IntegerValue memp_;
  IntegerValue cab_;
  IntegerValue report_;
  IntegerValue sch_;
  IntegerValue schgrp_;
  IntegerValue enq_;
  CheckboxValue iconmenu_;
  IdValue user_id_;
};

}  // namespace tlv
