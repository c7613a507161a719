// A facility's reservation: one record of setubi/plant/<id>/schedule. The
// facility's usage rules (usage window, maximum use time, how far ahead,
// holidays and rest days, changes of past reservations) bind everyone but
// the facility's administrators; they run whenever a reservation is added
// to, changed in or removed from the facility's file.
#pragma once

#include <memory>
#include <string>

#include "schedule/calendar_settings.h"
#include "schedule/codes.h"
#include "schedule/schedule_entry.h"

namespace tlv {

// The facility's form of a schedule entry's refusal code (others as they are).
int facility_refusal(int rc);

class FacilityInfo;
class FacilityGroupInfo;

class FacilityScheduleEntry : public ScheduleEntry {
 public:
  FacilityScheduleEntry() = default;
  ~FacilityScheduleEntry() override;

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int take_state(const ScheduleEntry& other) override;
  int read_fields(DataFile& file) override;
  int write_fields(DataFile& file) override;
  // setubi/plant/<owner>/schedule; kNoOwner without an owner.
  int path(std::string& out) const override;
  int attachment_dir(std::string& out) const override;
  bool allows_overlap() override { return false; }
  bool copy_allows_overlap(int) override { return false; }
  std::unique_ptr<DataObject> new_empty() const override;
  std::unique_ptr<DataObject> new_index() const override;
  char owner_kind() const override { return 'p'; }
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;
  using ScheduleEntry::prepare_copy;
  // The copy object for a facility: made into an empty holder, filled from
  // `source` when one is given; kMissingArgument without a holder.
  int prepare_copy(const ScheduleEntry* source, std::unique_ptr<ScheduleEntry>* holder, bool keep);
  // Users' and groups' copies of a reservation get the system schedule
  // settings (kept entries never purged there) when the caller gave any.
  CalendarSettings* open_schedule_settings() override;
  void free_schedule_settings(CalendarSettings* settings) override;
  // A reservation made by one of its users is filed as his own entry,
  // with the facility as its participant: 1 when it was.
  int register_in_participant(const UserRecord* user, DataStore& store) override;
  bool owner_missing_from(const ScheduleEntry& other) const override;
  // Facility administrators need no right on the facility's schedule.
  int copy_rights_check(const char* owner, int registrant, int right, AccessRights& list,
                        const UserRecord* user) override;
  int list_owner_in(bool copy_id) override;
  void unlist_owner_from(ScheduleEntry& other) override;
  void remove_owner_from_own_list() override;
  void owner_name(std::string& out) const override;
  void report_copy_conflict(const ScheduleEntry& copy) override;
  void disable_facility_rules() override { clear_rule_flag(); }

  // ---- The reservation rules -------------------------------------------------------
  int validate() override { return check_rules(); }
  int reservation_limit() override;
  bool beyond_reservation_limit(const char* today, const char* date, int months) override;
  int check_on_add(DataStore& store) override;
  int check_on_modify(DataStore& store, const char* scope, const char* day, ScheduleEntry& stored) override;
  int check_on_remove(DataStore& store, const char* scope, const char* day, ScheduleEntry& stored) override;

  // 1 the rules bind the user, 0 exempt, negative an error.
  int rules_apply(const UserRecord* user, const char* facility_id);
  int load_facility(int id);
  int load_facility_group(int id);
  int load_facility_settings();
  int check_rules();
  // 0 or kReservationOnHoliday; `out` receives the day for scope "1".
  virtual int check_holidays(std::string* out, const char* end, const char* scope, const char* day,
                             const ScheduleEntry* entry, const ScheduleEntry* stored);
  // The weekly rest days of the months from..to into the set.
  virtual int add_weekly_holidays(const char* from, const char* to, DataObjectList* set);
  void clear_rule_flag();

 private:
  struct Fields;
  int holiday_end(const ScheduleEntry& of, std::string& out) const;
  // The holiday check's steps: the last day it covers, and the cached set
  // of rest days grown to cover the range.
  int holiday_range_end(const ScheduleEntry& e, const ScheduleEntry* stored, ChangeScope scope, const char* end_arg,
                        std::string& end);
  int add_holidays(int first_year, int last_year, const char* from, const char* to, DataObjectList& set);
  int cover_holidays(const std::string& start, const std::string& end);
  std::unique_ptr<FacilitySettings> own_settings_;
  std::unique_ptr<ScheduleSettings> people_settings_;
  // Whether the level was chosen (a stored or a copied reservation has one):
  // its reset reads as "0" too.
  bool level_given_ = false;
};

// The process-wide state of the rules: the switch and the cached records.
bool facility_rules_enabled();
// Back to the start: rules on, nothing cached (the request's shut-down, tests).
void facility_rules_reset();

}  // namespace tlv
