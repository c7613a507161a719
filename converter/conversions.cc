#include "converter/codes.h"
#include "converter/conversions.h"

#include <new>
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
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/sjis.h"

namespace tlv {

namespace {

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

// The entries of user/index in their order, read once: the user numbers,
// and 0 for an entry that names no user, whose text is kept in `skipped`.
// Numbers only, so a run over many users holds one user's records at a time.
class UserIndexEntries : public DataObject {
 public:
  int path(std::string& out) const override {
    out = "user/index";
    return 0;
  }
  void clear() override {
    ids.clear();
    skipped.clear();
  }
  int read_fields(DataFile& file) override {
    try {
      for (file.first_field(); !file.fields_done(); file.next_field()) {
        if (file.current_field_is_lastid() || file.field_dropped()) continue;
        std::string_view text = file.current_field_text();
        if (is_user_number(text)) {
          int id = 0;
          for (char c : text) id = id * 10 + (c - '0');  // at most 9 digits
          ids.push_back(id);
        } else {
          ids.push_back(0);
          skipped.emplace_back(text);
        }
      }
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    return 0;
  }
  std::vector<int> ids;
  std::vector<std::string> skipped;
};

// Every user's record, read as the user list with its members' records reads
// them (one that cannot be read fails the kind, a missing one does not),
// before any user is converted; each is dropped again at once.
int check_user_records(const std::vector<int>& ids) {
  UserIndexList users;
  for (int id : ids) {
    if (id == 0) continue;
    std::unique_ptr<DataObject> user = users.new_item();
    if (!user) return kNoMemory;
    user->set_load_details(true);
    if (int rc = user->load_by_id(id); rc != 0 && rc != kMissing) return rc;
  }
  return 0;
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

// What users without records of their own are given: the same for every
// user, so read once, when the first user needs it.
struct Converter::SystemRecords {
  TopMenuSetting topmenu;
  bool topmenu_loaded = false;
  PortalIndex portals[2];  // 3 and 4
  bool portal_loaded[2] = {false, false};

  // The user's copy of the system's top menu record.
  int copy_topmenu(TopMenuSetting& user) {
    if (!topmenu_loaded) {
      if (int rc = topmenu.load(); rc != 0 && rc != kMissing) return rc;
      topmenu_loaded = true;
    }
    return user.copy_from(topmenu);
  }
  // A user's missing list of portal 3 (slot 0) or 4: the system's list (its
  // defaults when it has none) taken over whole.
  int fill_portal(UserPortalIndex& user, int slot, const char* number) {
    PortalIndex& portal = portals[slot];
    if (!portal_loaded[slot]) {
      if (int rc = portal.set_portal_number(number); rc != 0) return rc;
      if (int rc = portal.load_with_defaults(); rc != 0 && rc != kMissing) return rc;
      portal_loaded[slot] = true;
    }
    return user.copy_ids(portal, true);
  }
};

Converter::Converter() = default;
Converter::~Converter() = default;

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
  return with_store(nullptr, [&](DataStore& store) { return store.save_single(settings); });
}

int Converter::convert_week_holidays() {
  WeekHolidaySetting holidays;
  TimecardWeekSetting timecard;
  int rc = timecard.load();
  if (rc == kMissing) return 0;
  if (rc != 0) return rc;
  if (timecard.weekrest().is_empty()) return 0;
  if (int set = holidays.weekholiday().set(timecard.weekrest().c_str()); set != 0) return set;
  return with_store(nullptr, [&](DataStore& store) { return store.save_single(holidays); });
}

int Converter::convert_users(ConversionStatus* status) {
  if (status == nullptr) return kMissingArgument;
  UserIndexEntries entries;
  if (int rc = entries.load(); rc != 0) return rc;
  if (int rc = check_user_records(entries.ids); rc != 0) return rc;
  system_.reset(new (std::nothrow) SystemRecords());
  if (!system_) return kNoMemory;
  std::string skipped;
  std::size_t next_skipped = 0;
  int rc = 0;
  for (int id : entries.ids) {
    // An entry that is no user number would name another directory:
    // user/0 holds no user and leads to the system's files.
    if (id == 0) {
      skipped += "[" + entries.skipped[next_skipped++] + "]";
      continue;
    }
    int noted = 0;
    rc = convert_user(std::to_string(id).c_str(), id, noted);
    if (rc != 0) {
      std::string failed = noted > 0 ? "ユーザーID[" + std::to_string(noted) + "]" : std::string();
      note_users(*status, failed, skipped);
      break;
    }
  }
  if (rc == 0) note_users(*status, {}, skipped);
  system_.reset();
  return rc;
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
  if (int copy = system_ ? system_->copy_topmenu(topmenu) : topmenu.copy_from_system(); copy != 0) return copy;
  return convert_user_portal(user_id);
}

int Converter::convert_user_portal(const char* user_id) {
  const char* const numbers[] = {"3", "4"};
  for (int slot = 0; slot < 2; ++slot) {
    const char* number = numbers[slot];
    UserPortalIndex portal;
    if (int rc = portal.set_user_id(user_id); rc != 0) return rc;
    if (int rc = portal.set_portal_number(number); rc != 0) return rc;
    bool present = false;
    if (int rc = file_present(portal, present); rc != 0) return rc;
    if (present) continue;
    int rc = system_ ? system_->fill_portal(portal, slot, number) : portal.load_with_defaults();
    if (rc != 0 && rc != kMissing) return rc;
    const int saved = with_store(nullptr, [&](DataStore& store) { return store.save_or_create(portal); });
    if (saved != 0) return saved;
  }
  return 0;
}

}  // namespace tlv
