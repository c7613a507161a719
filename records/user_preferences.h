// A user's display preferences: mail link kind, image use, layout, colour
// theme, hidden module icons, script use and tag link target, with the list
// paging values. Kept in module/setting for the system and in
// user/<id>/setting for a user; a user without a file of their own reads the
// system's and, keeping the owner, saves into a file of their own.
#pragma once

#include <string>

#include "records/setting_values.h"
#include "store/data_object_list.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

class UserPreferences : public PagedListSetting {
 public:
  // The fields keep their own initial values; every load clears first.
  UserPreferences() = default;

  // "maillink", "menucolor", "javascript", "tagtarget", "imageuse",
  // "menusts", then "row" and "save"; kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  // The owner's file or, when it is missing, the system's. Without any file
  // (kMissing, returned as it is) the mail icon is hidden.
  int load() override;
  void clear() override;
  // user/<id>/setting for an owner reading as a non-zero number, else
  // module/setting.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  // Always 0: a key the file lacks leaves the field as it was.
  int read_fields(DataFile& file) override;

  DigitFlagValue& maillink() { return maillink_; }
  ColourThemeValue& menucolor() { return menucolor_; }
  IdList& hideicon() { return hideicon_; }
  CheckboxValue& javascript() { return javascript_; }
  FlagSettingValue& tagtarget() { return tagtarget_; }
  CheckboxValue& imageuse() { return imageuse_; }
  // Not stored: start-up copies the current module's choice into it.
  Choice0to4Value& subwindow() { return subwindow_; }
  Choice0to2Value& menusts() { return menusts_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  DigitFlagValue maillink_;
  ColourThemeValue menucolor_;
  IdList hideicon_;
  CheckboxValue javascript_;
  FlagSettingValue tagtarget_;
  CheckboxValue imageuse_;
  Choice0to4Value subwindow_;
  Choice0to2Value menusts_;
};

}  // namespace tlv
