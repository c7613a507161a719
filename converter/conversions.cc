#include "converter/codes.h"
#include "converter/conversions.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "converter/conversion_status.h"
#include "platform/platform.h"
#include "records/portal_index.h"
#include "records/portal_setting.h"
#include "records/timecard_setting.h"
#include "records/topmenu_setting.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "records/week_holiday_setting.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/backup_file.h"
#include "store/data_store.h"
#include "store/file_util.h"
#include "store/install_paths.h"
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

// What a file that the conversion writes holds. A power cut before the
// run's sync may leave such a file empty, full of zeros (the disk's bytes
// of a sector it never got), cut short or missing, and in any order between
// files: only its content tells whether it was written.
enum class Held { Nothing, Record, Remains };

bool holds_nul(const DataRecord& record) {
  const auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  for (std::size_t i = 0; i < record.field_count(); ++i) {
    if (nul(record.field_key(i)) || nul(record.field_value(i))) return true;
  }
  for (std::size_t s = 0; s < record.sub_count(); ++s) {
    if (nul(record.sub_name(s))) return true;
    for (std::size_t j = 0; j < record.item_count(s); ++j) {
      if (nul(record.item_value(s, j))) return true;
    }
  }
  return false;
}

// A whole record 1: every line ended, every record and list closed, and no
// NUL in any text (no stored text holds one; a lost sector reads as zeros).
bool holds_whole_record(const DataFile& file) {
  const DataFileTail& tail = file.tail();
  if (!tail.known || tail.open_depth != 0 || !tail.open_line.empty()) return false;
  bool first = false;
  for (const DataRecord& record : file.records()) {
    if (holds_nul(record)) return false;
    first = first || (!record.deleted && record.id == "1");
  }
  return first;
}

// Reads the object's whole file to judge it. Codes other than a missing
// file are the caller's failure.
int file_holds(DataObject& object, Held& held) {
  held = Held::Nothing;
  DataStore store;
  int rc = store.open_read(object);
  if (rc == kMissing) {
    // No file, or one in which the reading kept no record.
    std::string relative;
    if (rc = object.path(relative); rc != 0) return rc;
    // Only whether anything is there: a missing file's directory is no concern.
    if (platform::exists(app_data_path(relative))) held = Held::Remains;
    return 0;
  }
  if (rc != 0) return rc;
  DataFile* file = nullptr;
  if (rc = store.file_of(object, file); rc < 0) return rc;
  held = holds_whole_record(*file) ? Held::Record : Held::Remains;
  return 0;
}

// What a cut left of the object's file goes before the file is written
// again: a rewrite of one record would keep the rest of those bytes.
int clear_remains(DataObject& object, Held held) {
  if (held != Held::Remains) return 0;
  return with_store(nullptr, [&](DataStore& store) { return store.remove_file(object); });
}

// The user's own settings made from the system's (module/setting as the
// menu settings left it), over what a cut left of them.
int write_own_settings(UserPreferences& preferences, Held held, bool& written) {
  if (int rc = clear_remains(preferences, held); rc != 0) return rc;
  if (int rc = preferences.load(); rc != 0 && rc != kMissing) return rc;
  if (int rc = preferences.save_as_record_one(); rc != 0) return rc;
  written = true;
  return 0;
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
  // The skipped entries before entry `end`, each in brackets.
  std::string skipped_before(std::size_t end) const {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < end && i < ids.size(); ++i) {
      if (ids[i] == 0) out += "[" + skipped[next++] + "]";
    }
    return out;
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

// What the second pass of convert_users does for a user.
enum class Converter::UserStep : unsigned char {
  None,               // nothing of the old version: the user is left as is
  Portals,            // a top menu setting of their own: missing portal indexes
  TopMenu,            // a copy of the system's top menu setting, then the portals
  TopMenuOverRemains  // the same over what a cut left of that copy
};

// Two passes: the users' own settings are written, and made durable, before
// any user's other files. A cut may lose any file not yet durable, each on
// its own; were the settings written beside the rest, a user could be left
// with a top menu setting and without the settings due to them, which is
// also how a user who never had settings stands, and no later run could
// tell the two apart.
int Converter::convert_users(ConversionStatus* status) {
  if (status == nullptr) return kMissingArgument;
  UserIndexEntries entries;
  if (int rc = entries.load(); rc != 0) return rc;
  if (int rc = check_user_records(entries.ids); rc != 0) return rc;
  system_.reset(new (std::nothrow) SystemRecords());
  if (!system_) return kNoMemory;
  const std::vector<int>& ids = entries.ids;
  std::vector<UserStep> steps;
  if (int rc = no_throw([&] {
        steps.assign(ids.size(), UserStep::None);
        return 0;
      });
      rc != 0) {
    return rc;
  }
  std::size_t stop = ids.size();  // the user that failed
  int noted = 0;
  int rc = 0;
  bool settings_written = false;
  for (std::size_t i = 0; i < ids.size() && rc == 0; ++i) {
    // An entry that is no user number (0) would name another directory:
    // user/0 holds no user and leads to the system's files.
    if (ids[i] == 0) continue;
    rc = plan_user(ids[i], steps[i], settings_written, noted);
    if (rc != 0) stop = i;
  }
  // While the run defers the stores' syncs, one sync of the file system
  // makes the settings durable; else each store synced its own.
  if (settings_written && syncs_deferred()) {
    if (int synced = sync_data_disk(); synced != 0) {
      system_.reset();
      return synced;
    }
  }
  // The users before one that failed are converted whole all the same.
  for (std::size_t i = 0; i < stop; ++i) {
    if (steps[i] == UserStep::None) continue;
    int finishing = 0;
    if (int done = finish_user(ids[i], steps[i], finishing); done != 0) {
      rc = done;
      stop = i;
      noted = finishing;
      break;
    }
  }
  system_.reset();
  std::string failed = rc != 0 && noted > 0 ? "ユーザーID[" + std::to_string(noted) + "]" : std::string();
  note_users(*status, failed, entries.skipped_before(stop));
  return rc;
}

int Converter::plan_user(int id, UserStep& step, bool& settings_written, int& noted) {
  noted = 0;
  const std::string user_id = std::to_string(id);
  TopMenuSetting topmenu;
  UserPreferences preferences;
  UserPortalIndex portal;
  if (int rc = topmenu.set_user_id(user_id.c_str()); rc != 0) return rc;
  if (int rc = preferences.setting_set_user_id(user_id.c_str()); rc != 0) return rc;
  if (int rc = portal.set_user_id(user_id.c_str()); rc != 0) return rc;
  noted = id;

  Held own_topmenu = Held::Nothing;
  if (int rc = file_holds(topmenu, own_topmenu); rc != 0) return rc;
  Held settings = Held::Nothing;
  if (int rc = file_holds(preferences, settings); rc != 0) return rc;
  if (own_topmenu == Held::Record) {
    step = UserStep::Portals;
    // Settings that are there but hold no whole record were being written
    // by a run: the user had none of their own.
    if (settings != Held::Remains) return 0;
    return write_own_settings(preferences, settings, settings_written);
  }
  const bool old_settings = settings == Held::Record;
  bool old_portal = false;
  for (const char* number : {"3", "4"}) {
    if (old_settings || old_portal) break;
    if (int rc = portal.set_portal_number(number); rc != 0) return rc;
    Held index = Held::Nothing;
    if (int rc = file_holds(portal, index); rc != 0) return rc;
    old_portal = index == Held::Record;
  }
  if (!old_settings && !old_portal) return 0;
  step = own_topmenu == Held::Remains ? UserStep::TopMenuOverRemains : UserStep::TopMenu;
  if (old_settings) return 0;
  return write_own_settings(preferences, settings, settings_written);
}

int Converter::finish_user(int id, UserStep step, int& noted) {
  const std::string user_id = std::to_string(id);
  noted = id;  // the first pass took the id
  if (step == UserStep::TopMenu || step == UserStep::TopMenuOverRemains) {
    TopMenuSetting topmenu;
    if (int rc = topmenu.set_user_id(user_id.c_str()); rc != 0) return rc;
    if (step == UserStep::TopMenuOverRemains) {
      if (int rc = clear_remains(topmenu, Held::Remains); rc != 0) return rc;
    }
    if (int rc = system_ ? system_->copy_topmenu(topmenu) : topmenu.copy_from_system(); rc != 0) return rc;
  }
  return convert_user_portal(user_id.c_str());
}

int Converter::convert_user_portal(const char* user_id) {
  const char* const numbers[] = {"3", "4"};
  for (int slot = 0; slot < 2; ++slot) {
    const char* number = numbers[slot];
    UserPortalIndex portal;
    if (int rc = portal.set_user_id(user_id); rc != 0) return rc;
    if (int rc = portal.set_portal_number(number); rc != 0) return rc;
    Held held = Held::Nothing;
    if (int rc = file_holds(portal, held); rc != 0) return rc;
    if (held == Held::Record) continue;
    // A list's load reads the user's own file first: what a cut left goes.
    if (int rc = clear_remains(portal, held); rc != 0) return rc;
    int rc = system_ ? system_->fill_portal(portal, slot, number) : portal.load_with_defaults();
    if (rc != 0 && rc != kMissing) return rc;
    const int saved = with_store(nullptr, [&](DataStore& store) { return store.save_or_create(portal); });
    if (saved != 0) return saved;
  }
  return 0;
}

}  // namespace tlv
