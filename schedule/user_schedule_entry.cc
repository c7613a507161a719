#include "schedule/user_schedule_entry.h"

#include <cstdio>
#include <new>
#include <optional>

#include "cgi/escape.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/keyed_fields.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/sync_group_schedule_entry.h"
#include "store/sjis.h"
#include "schedule/schedule_index.h"
#include "store/data_store.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kNoOwner = -71;
constexpr int kUnknownKey = -70;

bool text_is(const FieldValue& v, const char* text) { return std::string(v.c_str()) == text; }

int add_id_text(IdList& list, const char* text, bool allow_duplicates) {
  IdValue id;
  if (int rc = id.set(text); rc != 0) return rc;
  if (id.is_empty()) return 0;
  return list.add_id(id.as_int(), allow_duplicates);
}

}  // namespace

UserScheduleEntry::UserScheduleEntry() { UserScheduleEntry::clear(); }

int UserScheduleEntry::set_field(const char* key, const char* text) {
  if (key == nullptr) return kUnknownKey;
  if (key_equals(key, "outflg")) return outflg.set(text);
  if (key_equals(key, "tagid")) return tagid.set(text);
  if ((key[0] == 't' || key[0] == 'T') && (key[1] == 'a' || key[1] == 'A') && (key[2] == 'g' || key[2] == 'G')) {
    return tag.set_field(key, text);
  }
  if (key_equals(key, "gsyncid")) return add_id_text(gsyncid, text, false);
  if (key_equals(key, "gsyncsid")) return add_id_text(gsyncsid, text, true);
  if (key_equals(key, "gsyncflg")) return gsyncflg.set(text);
  if (alarm_settings.set_field(key, text) == 0) return 0;
  return ScheduleEntry::set_field(key, text);
}

void UserScheduleEntry::clear() {
  ScheduleEntry::clear();
  pid.reset();
  psid.reset();
  outflg.reset();
  clear_personal_attributes();
  gsyncid.clear();
  gsyncsid.clear();
  gsyncflg.set("0");
}

void UserScheduleEntry::clear_personal_attributes() {
  alarm_settings.clear();
  tag.tagcolor.reset();
  tagid.reset();
}

int UserScheduleEntry::validate() {
  if (text_is(approvreq, "1")) {
    if (int rc = approvsts.set("0"); rc != 0) return rc;
  }
  return ScheduleEntry::validate();
}

int UserScheduleEntry::write_fields(DataFile& file) {
  if (int rc = ScheduleEntry::write_fields(file); rc != 0) return rc;
  if (int rc = file.put_value("outflg", outflg); rc != 0) return rc;
  if (place.is_empty()) place.set("--");
  const bool nothing = text_is(place, "--") && other.is_empty() && text_is(event, "--") && detail.is_empty() &&
                       memo.is_empty() && iconno.as_int() == 0 && !text_is(rankflg, "2") &&
                       !text_is(reserve, "2") && !text_is(outflg, "2") && !text_is(flag, "1") && level.is_empty();
  if (nothing) return kEntryNothingToShow;
  if (int rc = put_keyed_fields(file, {{"place", &place}, {"other", &other}}); rc != 0) return rc;
  // The old single facility now lives in the lists: its keys go.
  for (const char* key : {"pid", "psid"}) {
    if (int rc = file.put(key, "", true); rc != 0) return rc;
  }
  return write_personal_fields(file);
}

int UserScheduleEntry::write_personal_fields(DataFile& file) {
  if (int rc = put_keyed_fields(file, {{"tagcolor", &tag.tagcolor}, {"tagid", &tagid}}); rc != 0) return rc;
  if (int rc = alarm_settings.write_fields(file); rc != 0) return rc;
  DateValue notice;
  if (int rc = next_notice_date(notice); rc < 0) return rc;
  if (int rc = alarm_settings.check_future(notice, &starttime, 0); rc != 0) return rc;
  if (int rc = file.put_value("gsyncflg", gsyncflg); rc != 0) return rc;
  if (int rc = gsyncid.write_sub_object_ids(file, "gsyncid", false); rc != 0) return rc;
  return gsyncsid.write_sub_object_ids(file, "gsyncsid", true);
}

int UserScheduleEntry::read_fields(DataFile& file) {
  if (int rc = ScheduleEntry::read_fields(file); rc != 0) return rc;
  get_keyed_fields(file, {{"outflg", &outflg}, {"gsyncflg", &gsyncflg}});
  if (load_details() && !summary_only) {
    get_keyed_fields(file, {{"place", &place}, {"other", &other}, {"pid", &pid}, {"psid", &psid}});
    // An entry stored before facility lists names its facility alone.
    if (!pid.is_empty() && pids.count() == 0) {
      if (int rc = pids.add_id(pid.as_int(), false); rc != 0) return rc;
      if (int rc = psids.add_id(psid.as_int(), true); rc != 0) return rc;
    }
  }
  return read_personal_fields(file);
}

int UserScheduleEntry::read_personal_fields(DataFile& file) {
  if (int rc = alarm_settings.read_fields(file); rc != 0 && rc != -110) return rc;
  if (!load_details() || summary_only) return 0;
  get_keyed_fields(file, {{"tagcolor", &tag.tagcolor}, {"tagid", &tagid}});
  if (int rc = gsyncid.read_sub_object_items(file, "gsyncid"); rc != 0) return rc;
  if (int rc = gsyncsid.read_sub_object_items(file, "gsyncsid"); rc != 0) return rc;
  if (gsyncid.count() != gsyncsid.count()) {
    // Lists out of step cannot be trusted: both go, and a group must be chosen again.
    file.clear_sub_object("gsyncid");
    file.clear_sub_object("gsyncsid");
    gsyncid.clear();
    gsyncsid.clear();
    gsyncflg.reset();
  }
  return 0;
}

void UserScheduleEntry::sort_key(std::string& out) const {
  char key[64];
  std::snprintf(key, sizeof key, "%03d%3s%3s%3s%3s%04d", repeat.as_int(), flag.c_str(), level.c_str(), outflg.c_str(),
                reserve.c_str(), iconno.as_int());
  out = key;
}

int UserScheduleEntry::copy_personal_attributes(ScheduleEntry& target) {
  auto* t = dynamic_cast<UserScheduleEntry*>(&target);
  if (t == nullptr) return -99;
  for (const auto& [key, value] : {std::pair<const char*, const FieldValue*>{"tagcolor", &tag.tagcolor},
                                   {"tagid", &tagid},
                                   {"alarm", &alarm_settings.alarm},
                                   {"alarmtime", &alarm_settings.alarmtime},
                                   {"alarmcnt", &alarm_settings.alarmcnt}}) {
    if (int rc = t->set_field(key, value->c_str()); rc != 0) return rc;
  }
  t->alarm_settings.future_check = alarm_settings.future_check;
  return 0;
}

bool UserScheduleEntry::is_same_entry(const ScheduleEntry& other) const {
  return std::string(owner_id.c_str()) == other.owner_id.c_str() && id() == other.id();
}

bool UserScheduleEntry::has_tag_colour() const { return tag.tagcolor.as_int() != 0; }

int UserScheduleEntry::read_tag_id(DataFile& file) { return file.get("tagid", tagid); }

int UserScheduleEntry::tag_on_delete(DataStore* store) {
  if (tagid.is_empty() || tagid.as_int() == 0) return 0;
  TagItem gone;
  gone.set_owner(owner_id.c_str());
  gone.tag_remove_sub(tagid.as_int(), owner_id.c_str(), nullptr, store, -1);
  return 0;
}

int UserScheduleEntry::attach_settings(CalendarSettings* s) {
  if (!sync_enabled()) {
    gsyncid.clear();
    gsyncsid.clear();
  } else if (gsyncid.count() == 0 && srctype.is_empty()) {
    return kEntrySyncWithoutGroup;
  }
  return ScheduleEntry::attach_settings(s);
}

int UserScheduleEntry::path(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = "user/" + std::string(owner_id.c_str()) + "/schedule";
    return 0;
  });
}

int UserScheduleEntry::attachment_dir(std::string& out) const {
  if (owner_id.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = app_file_path("user/" + std::string(owner_id.c_str()) + "/schedule/" + std::to_string(id()));
    return 0;
  });
}

std::unique_ptr<DataObject> UserScheduleEntry::new_empty() const {
  try {
    auto entry = std::make_unique<UserScheduleEntry>();
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    entry->store_tries = store_tries;
    entry->store_wait_seconds = store_wait_seconds;
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DataObject> UserScheduleEntry::new_index() const {
  try {
    auto index = std::make_unique<ScheduleIndex>();
    if (index->set_owner(owner_id.c_str()) != 0) return nullptr;
    return index;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tlv

// ---- Participant hooks -----------------------------------------------------------------

namespace tlv {

namespace {

bool one_letter(const char* kind, char letter) { return kind != nullptr && kind[0] == letter && kind[1] == '\0'; }

}  // namespace

int UserScheduleEntry::make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) {
  const bool made = !holder;
  try {
    if (one_letter(kind, 'u')) {
      if (made) holder = std::make_unique<UserScheduleEntry>();
    } else if (one_letter(kind, 'g') || one_letter(kind, 's')) {
      if (made) holder = std::make_unique<SyncGroupScheduleEntry>(one_letter(kind, 's'), false, false);
      auto* group = dynamic_cast<SyncGroupScheduleEntry*>(holder.get());
      if (group == nullptr) return -99;
      if (int rc = group->set_user(owner_id.c_str()); rc != 0) {
        if (made) holder.reset();
        return rc;
      }
    } else if (one_letter(kind, 'p')) {
      if (made) holder = std::make_unique<FacilityScheduleEntry>();
    } else {
      return -99;
    }
  } catch (const std::bad_alloc&) {
    holder.reset();
    return -10;
  }
  ScheduleEntry& copy = *holder;
  copy.is_copy = true;
  copy.store_tries = store_tries;
  copy.store_wait_seconds = store_wait_seconds;
  int rc = 0;
  if (fill) {
    rc = copy_from(*this, &copy);
    if (auto* person = dynamic_cast<UserScheduleEntry*>(&copy); rc == 0 && person != nullptr) {
      rc = person->outflg.set(outflg.c_str());
      if (rc == 0 && keep) {
        rc = copy_personal_attributes(copy);
      } else {
        copy.clear_personal_attributes();
      }
    }
    if (rc == 0 && one_letter(kind, 's')) copy.approvreq.reset();
  }
  if (rc == 0 && fill && !keep) {
    rc = copy.srctype.set("u");
    if (rc == 0) rc = copy.srcsid.set(id_text());
    if (rc == 0) rc = copy.srctarget.set(owner_id.c_str());
  }
  if (rc != 0 && made) holder.reset();
  return rc;
}

bool UserScheduleEntry::copy_allows_overlap(int owner) {
  if (owner <= 0) return true;
  ScheduleSettings user_settings;
  if (user_settings.setting_set_user_id(std::to_string(owner).c_str()) != 0) return true;
  user_settings.load();
  return user_settings.overlaps_allowed();
}

void UserScheduleEntry::report_copy_conflict(const ScheduleEntry& copy) {
  UserRecord user;
  if (copy.owner_id.is_empty() || user.load_by_id(copy.owner_id.as_int()) != 0) {
    const char* text = msg_text("schnogetother");
    app_set_message(0, text != nullptr ? text : "");
    return;
  }
  no_throw([&] {
    std::string name = user.display_text();
    sjis_truncate_entities(name, 128);
    const std::optional<std::string> escaped = html_escape_alloc(name, false, false, false);
    std::string line;
    msg_format("schotherdup", escaped ? escaped->c_str() : "", line, 256);
    app_set_message(0, line.c_str());
    return 0;
  });
}

void UserScheduleEntry::remove_owner_from_own_list() {
  if (!owner_id.is_empty()) otherto.remove_id(owner_id.as_int());
}

int UserScheduleEntry::list_owner_in(bool copy_id) {
  if (owner_id.is_empty()) return -71;
  if (otherto.find_by_id(owner_id.as_int()) == nullptr) {
    if (int rc = otherto.add_id(owner_id.as_int(), false); rc != 0) return rc;
  }
  return copy_id ? otherscheduleid.add_id(id(), true) : 0;
}

void UserScheduleEntry::unlist_owner_from(ScheduleEntry& other) {
  for (int i = 0; i < other.otherto.count(); ++i) {
    const DataObject* member = other.otherto.item(i);
    if (member == nullptr || owner_id.is_empty() || member->id() != owner_id.as_int()) continue;
    other.otherto.remove_at(i);
    other.otherscheduleid.remove_at(i);
    return;
  }
}

bool UserScheduleEntry::participant_lists(char kind, IdList*& ids, IdList*& copies) {
  if (kind != 's') return ScheduleEntry::participant_lists(kind, ids, copies);
  ids = &gsyncid;
  copies = &gsyncsid;
  return true;
}

int UserScheduleEntry::register_in_participant(const UserRecord* user, DataStore&) {
  // The owner adding his own entry: the ordinary add goes on.
  if (user == nullptr || std::string(user->id_text()) == owner_id.c_str()) return 0;
  return 0;
}

}  // namespace tlv
