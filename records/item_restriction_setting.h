// The items that users may not change and the items not displayed, two
// comma lists kept only in the system's record beside the preferences. A
// user's record carries the paging row alone.
#pragma once

#include <string>

#include "records/user_preferences.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class ItemRestrictionSetting : public UserPreferences {
 public:
  ItemRestrictionSetting() = default;

  // "nochgitem", "nodispitem", then "row" and "save" (not the preferences' keys).
  int set_field(const char* key, const char* text) override;
  // row, save and the two lists only.
  void clear() override;
  // "row" ("save" too for the system record), then the two lists for the
  // system record; the preferences' keys are left as they are.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // True for a null or empty name; false exactly when the name is one of
  // the list's non-empty items, byte for byte.
  virtual bool is_item_changeable(const char* name);
  virtual bool is_item_displayed(const char* name);

  CommaListValue& nochgitem() { return nochgitem_; }
  CommaListValue& nodispitem() { return nodispitem_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  CommaListValue nochgitem_;
  CommaListValue nodispitem_;
};

}  // namespace tlv
