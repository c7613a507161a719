#include "records/user_preferences.h"

#include "records/codes.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

int UserPreferences::set_field(const char* key, const char* text) {
  int rc = set_keyed_field(key, text,
                           {{"maillink", &maillink_},
                            {"menucolor", &menucolor_},
                            {"javascript", &javascript_},
                            {"tagtarget", &tagtarget_},
                            {"imageuse", &imageuse_},
                            {"menusts", &menusts_}});
  return rc == kUnknownKey ? PagedListSetting::set_field(key, text) : rc;
}

int UserPreferences::load() {
  int rc = PagedListSetting::load();
  if (rc == kMissing) {
    if (int added = hideicon_.add_id(kMailModule, false); added != 0) return added;
  }
  return rc;
}

void UserPreferences::clear() {
  PagedListSetting::clear();
  maillink_.set("1");
  menucolor_.set("1");
  hideicon_.clear();
  javascript_.set("1");
  tagtarget_.set("1");
  imageuse_.set("1");
  subwindow_.set("1");
  menusts_.set("1");
}

int UserPreferences::path(std::string& out) const {
  const int user = owner().as_int();
  out = user != 0 ? str_path_with_id("user", user) + "/setting" : "module/setting";
  return 0;
}

int UserPreferences::write_fields(DataFile& file) {
  if (int rc = PagedListSetting::write_fields(file); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, {{"maillink", &maillink_},
                                       {"imageuse", &imageuse_},
                                       {"menusts", &menusts_},
                                       {"menucolor", &menucolor_}});
      rc != 0)
    return rc;
  if (int rc = hideicon_.write_sub_object_ids(file, "hideicon", true); rc != 0) return rc;
  return put_keyed_fields(file, {{"javascript", &javascript_}, {"tagtarget", &tagtarget_}});
}

int UserPreferences::read_fields(DataFile& file) {
  PagedListSetting::read_fields(file);
  get_keyed_fields(file, {{"maillink", &maillink_}, {"menucolor", &menucolor_}});
  hideicon_.read_sub_object_items(file, "hideicon");
  get_keyed_fields(file, {{"javascript", &javascript_},
                          {"tagtarget", &tagtarget_},
                          {"imageuse", &imageuse_},
                          {"menusts", &menusts_}});
  return 0;
}

}  // namespace tlv
