// The portal's system-wide settings, kept with the system's preferences in
// module/setting: the items users may not change, the portal kind, the menu
// refresh, the local help address and the log stamp.
#pragma once

#include <string>

#include "records/setting_values.h"
#include "records/user_preferences.h"
#include "store/date_values.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class PortalSetting : public UserPreferences {
 public:
  // Cleared, with the mail icon hidden: the record as a new installation has it.
  PortalSetting();

  // "menurefresh", "refreshtime", "helplocale", "helplocaleurl", "log",
  // "nochgitem", "portalsetting", then the preferences' keys.
  int set_field(const char* key, const char* text) override;
  void clear() override;
  // Always module/setting.
  int path(std::string& out) const override;
  // kNoHelpAddress local help without an address; kNoRefreshTime menu refresh without a
  // refresh time; nothing is written then. Without menu refresh the refresh
  // time is emptied and so left out.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // False when the name is one of the non-empty items of nochgitem, byte for
  // byte; true otherwise, also for an empty name.
  bool is_item_changeable(const char* name);

  CommaListValue& nochgitem() { return nochgitem_; }
  Choice0to2Default2Value& portalsetting() { return portalsetting_; }
  CheckboxValue& menurefresh() { return menurefresh_; }
  TextValue64& refreshtime() { return refreshtime_; }
  CheckboxValue& helplocale() { return helplocale_; }
  TextValue256& helplocaleurl() { return helplocaleurl_; }
  DateTimeValue& log() { return log_; }

 private:
  // The keys in file order, with their values' places: a nested class
  // of the source file, so that its table names the private members.
  struct Fields;

  CommaListValue nochgitem_;
  Choice0to2Default2Value portalsetting_;
  CheckboxValue menurefresh_;
  TextValue64 refreshtime_;
  CheckboxValue helplocale_;
  TextValue256 helplocaleurl_;
  DateTimeValue log_;
};

}  // namespace tlv
