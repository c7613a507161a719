/*
 * Stores the portal's settings through one field table, which drives setting by key, clearing,
 * reading and writing alike, so a field added there takes part in all four. The preferences of the
 * base class are part of the same table and the same record. Writing first checks fields that
 * depend on one another.
 */
#include "records/portal_setting.h"

#include "records/codes.h"
#include "records/module_ids.h"
#include "store/data_file.h"
#include "store/field_table.h"

namespace tlv {

PortalSetting::PortalSetting() {
  PortalSetting::clear();
  hideicon().add_id(kMailModule, false);
}

namespace {

using PortalT = PortalSetting;

}  // namespace

// The preferences' keys stand between the portal's own.
struct PortalSetting::Fields {
  static constexpr FieldSpec<PortalT> kSpecs[] = {
      field<&PortalT::menurefresh_>("menurefresh", Put::Value, "0"),
      field<&PortalT::refreshtime_>("refreshtime"),
      field<&PortalT::helplocale_>("helplocale", Put::Value, "0"),
      field<&PortalT::helplocaleurl_>("helplocaleurl"),
      field<&PortalT::log_>("log"),
      base_part<PortalT, UserPreferences>(),
      field<&PortalT::nochgitem_>("nochgitem"),
      field<&PortalT::portalsetting_>("portalsetting", Put::Value, "2"),
  };
};

int PortalSetting::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void PortalSetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int PortalSetting::path(std::string& out) const {
  out = "module/setting";
  return 0;
}

int PortalSetting::write_fields(DataFile& file) {
  // Both checks come before the table writes, so a refused record leaves no partial output.
  if (field_text_is_1(helplocale_) && helplocaleurl_.is_empty()) return kNoHelpAddress;
  if (field_text_is_1(menurefresh_)) {
    // Compared as a number: "abc" gives 0 and is refused, while "5min" gives 5 and passes.
    if (refreshtime_.as_int() == 0) return kNoRefreshTime;
  } else {
    // This empties the field in the object too, not just in the file.
    refreshtime_.reset();
  }
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int PortalSetting::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

bool PortalSetting::is_item_changeable(const char* name) {
  return !nochgitem_.contains(name);
}

}  // namespace tlv
