#include "converter/conversions.h"

#include <string>
#include <string_view>
#include <vector>

#include "converter/conversion_status.h"
#include "records/portal_index.h"
#include "records/portal_setting.h"
#include "records/timecard_setting.h"
#include "records/topmenu_setting.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "records/week_holiday_setting.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr int kMissing = -110;
// The status record's msg holds at most this many bytes.
constexpr std::size_t kStatusMessageMax = 255;

// Loads `object`; `found` tells whether its file was there. Codes other than
// a missing file are the caller's failure.
int load_if_present(DataObject& object, bool& found) {
  int rc = object.load();
  found = rc == 0;
  return rc == kMissing ? 0 : rc;
}

// Opens the object's file read-only and closes it again: whether it exists.
int file_present(DataObject& object, bool& found) {
  DataStore store;
  int rc = store.open_read(object);
  found = rc == 0;
  return rc == kMissing ? 0 : rc;
}

// The fields of the old portal settings that the new record keeps, in the
// order they are copied.
int copy_portal_values(PortalSetting& from, PortalSetting& to) {
  FieldValue* const sources[] = {&from.menurefresh(), &from.refreshtime(), &from.helplocale(),
                                 &from.helplocaleurl(), &from.log()};
  FieldValue* const targets[] = {&to.menurefresh(), &to.refreshtime(), &to.helplocale(),
                                 &to.helplocaleurl(), &to.log()};
  for (std::size_t i = 0; i < std::size(sources); ++i) {
    if (int rc = targets[i]->set(sources[i]->c_str()); rc != 0) return rc;
  }
  return 0;
}

// The entries of user/index as written, for the ones that name no user.
class UserIndexTexts : public DataObject {
 public:
  int path(std::string& out) const override {
    out = "user/index";
    return 0;
  }
  void clear() override { texts.clear(); }
  int read_fields(DataFile& file) override {
    for (file.first_field(); !file.fields_done(); file.next_field()) {
      if (file.current_field_is_lastid() || file.field_dropped()) continue;
      texts.emplace_back(file.current_field_text());
    }
    return 0;
  }
  std::vector<std::string> texts;
};

// A user id of user/index: decimal digits only, above 0.
bool is_user_number(std::string_view id) {
  if (id.empty() || id.size() > 9) return false;
  bool above_zero = false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    above_zero = above_zero || c != '0';
  }
  return above_zero;
}

// The status message: the user a failure stopped at, then the entries of
// user/index that were skipped. The message is left as it was when both
// are empty; a text over the message's limit keeps what fits of the list.
void note_users(ConversionStatus& status, const std::string& failed, const std::string& skipped) {
  std::string text = failed;
  if (!skipped.empty()) text += (text.empty() ? "" : " ") + std::string("対象外のユーザーID") + skipped;
  if (text.empty()) return;
  sjis_truncate(text, kStatusMessageMax);
  status.msg().set(text.c_str());
}

}  // namespace

int LegacyUserSetting::path(std::string& out) const {
  out = "user/setting";
  return 0;
}

int Converter::convert_menu_settings() {
  PortalSetting old_settings;
  PortalSetting settings;  // cleared, with the mail icon hidden
  LegacyUserSetting legacy;
  bool system_found = false;
  bool user_found = false;
  if (int rc = load_if_present(old_settings, system_found); rc != 0) return rc;
  if (int rc = load_if_present(legacy, user_found); rc != 0) return rc;
  if (!system_found && !user_found) return 0;
  if (system_found) {
    if (int rc = copy_portal_values(old_settings, settings); rc != 0) return rc;
  }
  if (user_found) {
    if (int rc = settings.nochgitem().set(legacy.nochgitem().c_str()); rc != 0) return rc;
  }
  DataStore store;
  return store.save_single(settings);
}

int Converter::convert_week_holidays() {
  WeekHolidaySetting holidays;
  TimecardWeekSetting timecard;
  int rc = timecard.load();
  if (rc == kMissing) return 0;
  if (rc != 0) return rc;
  if (timecard.weekrest().is_empty()) return 0;
  if (int set = holidays.weekholiday().set(timecard.weekrest().c_str()); set != 0) return set;
  DataStore store;
  return store.save_single(holidays);
}

int Converter::convert_users(ConversionStatus* status) {
  if (status == nullptr) return -99;
  UserIndexList users;
  users.set_load_details(true);
  if (int rc = users.load(); rc != 0) return rc;
  // The list reads every entry as a number ("abc" as 0); the texts tell
  // which entries are user numbers at all.
  UserIndexTexts written;
  if (int rc = written.load(); rc != 0) return rc;
  std::string skipped;
  for (int i = 0; i < users.count(); ++i) {
    DataObject* user = users.item(i);
    if (user == nullptr) continue;
    // An entry that is no user number would name another directory:
    // user/0 holds no user and leads to the system's files.
    const std::string text =
        static_cast<std::size_t>(i) < written.texts.size() ? written.texts[i] : std::string(user->id_text());
    if (!is_user_number(text) || user->id() <= 0) {
      skipped += "[" + text + "]";
      continue;
    }
    int noted = 0;
    if (int rc = convert_user(user->id_text(), user->id(), noted); rc != 0) {
      std::string failed = noted > 0 ? "ユーザーID[" + std::to_string(noted) + "]" : std::string();
      note_users(*status, failed, skipped);
      return rc;
    }
  }
  note_users(*status, {}, skipped);
  return 0;
}

int Converter::convert_user(const char* user_id, int id, int& noted) {
  TopMenuSetting topmenu;
  UserPreferences preferences;
  UserPortalIndex portal;
  if (int rc = topmenu.set_user_id(user_id); rc != 0) return rc;
  if (int rc = preferences.setting_set_user_id(user_id); rc != 0) return rc;
  if (int rc = portal.set_user_id(user_id); rc != 0) return rc;
  noted = id;

  int rc = topmenu.load();
  if (rc == 0) return convert_user_portal(user_id);
  if (rc != kMissing) return rc;

  bool old_settings = false;
  if (int open = file_present(preferences, old_settings); open != 0) return open;
  bool old_portal = false;
  for (const char* number : {"3", "4"}) {
    if (old_settings || old_portal) break;
    if (int set = portal.set_portal_number(number); set != 0) return set;
    if (int open = file_present(portal, old_portal); open != 0) return open;
  }
  if (!old_settings && !old_portal) return 0;
  // The user's own settings come first: a run that fails after them finds
  // the user with old settings next time and still completes the rest.
  if (!old_settings) {
    if (int load = preferences.load(); load != 0 && load != kMissing) return load;
    if (int save = preferences.save_as_record_one(); save != 0) return save;
  }
  if (int copy = topmenu.copy_from_system(); copy != 0) return copy;
  return convert_user_portal(user_id);
}

int Converter::convert_user_portal(const char* user_id) {
  for (const char* number : {"3", "4"}) {
    UserPortalIndex portal;
    if (int rc = portal.set_user_id(user_id); rc != 0) return rc;
    if (int rc = portal.set_portal_number(number); rc != 0) return rc;
    bool present = false;
    if (int rc = file_present(portal, present); rc != 0) return rc;
    if (present) continue;
    if (int rc = portal.load_with_defaults(); rc != 0 && rc != kMissing) return rc;
    DataStore store;
    if (int rc = store.save_or_create(portal); rc != 0) return rc;
  }
  return 0;
}

}  // namespace tlv
