// A schedule entry owned by one user: one record of user/<owner>/schedule.
#pragma once

#include <memory>
#include <string>

#include "records/setting_values.h"
#include "records/tag.h"
#include "schedule/calendar_settings.h"
#include "alarm/alarm_settings.h"
#include "schedule/codes.h"
#include "schedule/schedule_entry.h"
#include "schedule/schedule_values.h"

namespace tlv {

class UserScheduleEntry : public ScheduleEntry {
 public:
  UserScheduleEntry();

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  int validate() override;
  void sort_key(std::string& out) const override;
  int copy_personal_attributes(ScheduleEntry& target) override;
  void clear_personal_attributes() override;
  bool is_same_entry(const ScheduleEntry& other) const override;
  bool has_tag_colour() const override;
  int take_state(const ScheduleEntry& other) override;
  int read_tag_id(DataFile& file) override;
  // The tag's link, its date caption (the dates and times) and its subject
  // caption (mark, event, detail).
  int fill_tag(DataObject& tag, const char* link) override;
  // A tag colour makes a new tag in the owner's tag list; its id is kept in tagid.
  int tag_on_add(DataStore& store) override;
  // No colour now: the old entry's tag goes. A colour: the old tag is
  // captioned anew, or made again when it is gone.
  int tag_on_modify(const ScheduleEntry* old, DataStore& store) override;
  int tag_on_delete(const ScheduleEntry* old, DataStore* store) override;
  int attach_settings(CalendarSettings* settings) override;
  // The system schedule settings; none when they cannot be read (a missing
  // file is the defaults). The copies of a user's entry keep taking the
  // caller's settings (open_schedule_settings).
  std::unique_ptr<ScheduleSettings> load_schedule_settings() const;
  // The system facility settings without a keeping period, when wanted;
  // released by free_facility_settings.
  CalendarSettings* open_facility_settings(bool wanted) override;
  void free_facility_settings(CalendarSettings* settings) override;
  // user/<owner>/schedule; kNoOwner without an owner.
  int path(std::string& out) const override;
  // The installation's file/user/<owner>/schedule/<entry id>; kNoOwner without an owner.
  int attachment_dir(std::string& out) const override;
  std::unique_ptr<DataObject> new_empty() const override;
  // The owner's ScheduleIndex; none when it cannot be made.
  std::unique_ptr<DataObject> new_index() const override;

  // Entry `id` of `owner` lets go of its tag: tagid and colour cleared,
  // the record saved in place. kMissingArgument without an owner.
  virtual int drop_tag_link(const char* owner, int id);
  bool sync_enabled() const { return std::string(gsyncflg.c_str()) == "1"; }
  virtual int write_personal_fields(DataFile& file);
  virtual int read_personal_fields(DataFile& file);

  // Participant hooks of a person's entry.
  using ScheduleEntry::allows_overlap;
  using ScheduleEntry::prepare_copy;
  // Whether a copy in the user's file may overlap his other entries: not
  // when his schedule settings say "2". True without a user.
  bool allows_overlap(const char* user_id);
  // The copy object in the holder (a new user's copy when it is empty),
  // filled from `source` when given: every attribute, the absence flag, and
  // the personal ones (tag, reminder) only with `keep`. kMissingArgument without a
  // holder; a failure frees an object made here and leaves the holder.
  int prepare_copy(ScheduleEntry* source, std::unique_ptr<ScheduleEntry>* holder, bool keep);
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;
  // The participant's own rule: no overlap when his settings say "2".
  bool copy_allows_overlap(int owner) override;
  // The message line names the user whose file is double-booked.
  void report_copy_conflict(const ScheduleEntry& copy) override;
  void remove_owner_from_own_list() override;
  int list_owner_in(bool copy_id) override;
  void unlist_owner_from(ScheduleEntry& other) override;
  bool participant_lists(char kind, IdList*& ids, IdList*& copies) override;
  char owner_kind() const override { return 'u'; }
  int register_in_participant(const UserRecord* user, DataStore& store) override;

  // Reminders: the date of the next one (1: none), and their filing in the
  // spool within the entry's own store (schedule_notice.cc).
  int next_notice_date(FieldValue& out) const override;
  int notice_on_add(DataStore& store) override;
  int notice_on_modify(const ScheduleEntry* old, DataStore& store) override;
  int notice_on_delete(const ScheduleEntry& deleted, DataStore* store) override;
  bool has_alarm() const override { return alarm_settings.is_on(); }
  int copy_for_alarm(ScheduleEntry& target) const override;

  // Approval predicates of a person's entry.
  bool is_owner(const char* user_id) const override;
  bool entered_by_other() const override;
  bool approvsts_is_0() const override;
  bool approvreq_is_2() const override;
  bool approvreq_is_1() const override;
  bool foreign_and_approvsts_0() const override;
  bool foreign_and_approvsts_2() const override;
  bool owner_in_list(const DataObjectList& list) const override;

  // Participant, synchronised-group and approval hooks (owner_hooks.cc).
  void forget_lists() override;
  void clear_participants() override;
  int sync_group_count() const override;
  void receive_extra_lists(ScheduleEntry& source, bool flag) override;
  void give_extra_lists(ScheduleEntry& target, bool flag) override;
  int compare_sync_lists(const ScheduleEntry& other) const override;
  int compare_sync_lists_of(const ScheduleEntry& other) const override;
  bool owner_missing_from(const ScheduleEntry& other) const override;
  void drop_sync_membership() override;
  int stamp_sync_source(ScheduleEntry& copy) override;
  int update_approval(ScheduleEntry& entry, int argument) override;
  int drop_refused_participants(ScheduleEntry& entry, const char* scope) override;
  int check_approval_except_actor(const char* actor) override;
  bool only_participant_is(const char*) const override { return false; }

  IntegerValue pid;   // read only: the facility of an entry older than facility lists
  IntegerValue psid;  // read only: its reservation
  OutFlagValue outflg;
  AlarmSettings alarm_settings;
  TagItem tag;
  IntegerValue tagid;
  TagList tag_list;  // the owner's tags, where new ones are filed
  CheckboxValue gsyncflg;
  IdList gsyncid;
  IdList gsyncsid;

 private:
  // The entry's keys and the personal ones (tag, reminder, synchronised
  // groups) as two tables of the source file; the entry's table reaches the
  // personal one through the virtual steps above.
  struct Fields;
  struct PersonalFields;
};

}  // namespace tlv
