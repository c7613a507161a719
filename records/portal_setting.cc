#include "records/portal_setting.h"

#include "records/codes.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"

namespace tlv {

PortalSetting::PortalSetting() {
  PortalSetting::clear();
  hideicon().add_id(kMailModule, false);
}

int PortalSetting::set_field(const char* key, const char* text) {
  int rc = set_keyed_field(key, text,
                           {{"menurefresh", &menurefresh_},
                            {"refreshtime", &refreshtime_},
                            {"helplocale", &helplocale_},
                            {"helplocaleurl", &helplocaleurl_},
                            {"log", &log_},
                            {"nochgitem", &nochgitem_},
                            {"portalsetting", &portalsetting_}});
  return rc == kUnknownKey ? UserPreferences::set_field(key, text) : rc;
}

void PortalSetting::clear() {
  UserPreferences::clear();
  nochgitem_.reset();
  portalsetting_.set("2");
  menurefresh_.set("0");
  refreshtime_.reset();
  helplocale_.set("0");
  helplocaleurl_.reset();
  log_.reset();
}

int PortalSetting::path(std::string& out) const {
  out = "module/setting";
  return 0;
}

int PortalSetting::write_fields(DataFile& file) {
  if (field_text_is_1(helplocale_) && helplocaleurl_.is_empty()) return kNoHelpAddress;
  if (field_text_is_1(menurefresh_)) {
    if (refreshtime_.as_int() == 0) return kNoRefreshTime;
  } else {
    refreshtime_.reset();
  }
  if (int rc = put_keyed_fields(file, {{"menurefresh", &menurefresh_},
                                       {"refreshtime", &refreshtime_},
                                       {"helplocale", &helplocale_},
                                       {"helplocaleurl", &helplocaleurl_},
                                       {"log", &log_}});
      rc != 0)
    return rc;
  if (int rc = UserPreferences::write_fields(file); rc != 0) return rc;
  return put_keyed_fields(file, {{"nochgitem", &nochgitem_}, {"portalsetting", &portalsetting_}});
}

int PortalSetting::read_fields(DataFile& file) {
  UserPreferences::read_fields(file);
  get_keyed_fields(file, {{"nochgitem", &nochgitem_},
                          {"portalsetting", &portalsetting_},
                          {"menurefresh", &menurefresh_},
                          {"refreshtime", &refreshtime_},
                          {"helplocale", &helplocale_},
                          {"helplocaleurl", &helplocaleurl_},
                          {"log", &log_}});
  return 0;
}

bool PortalSetting::is_item_changeable(const char* name) {
  return !nochgitem_.contains(name);
}

}  // namespace tlv
