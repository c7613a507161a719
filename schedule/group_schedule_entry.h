// Entries of a group's own schedule: a public group's (group/<id>/schedule)
// and a personal group's, kept under the user who defined the group
// (user/<uid>/group/<id>/schedule). They are personal entries without what
// only a person has: reminders, tags and synchronised groups.
#pragma once

#include <memory>
#include <string>

#include "schedule/schedule_access_rights.h"
#include "schedule/user_schedule_entry.h"

namespace tlv {

class GroupScheduleEntry : public UserScheduleEntry {
 public:
  GroupScheduleEntry();

  // group/<owner>/schedule; kNoOwner without an owner.
  int path(std::string& out) const override;
  int attachment_dir(std::string& out) const override;
  bool is_visible_to(const UserRecord* viewer) override;
  // The group's name, at most 255 bytes; empty when it cannot be loaded.
  void owner_name(std::string& out) const override;
  bool is_owner(const char* user_id) const override;
  bool entered_by_other() const override;
  void destroy(ScheduleEntry* entry) const override;
  std::unique_ptr<DataObject> new_empty() const override;
  std::unique_ptr<DataObject> new_index() const override;
  void remove_owner_from_own_list() override;
  int list_owner_in(bool copy_id) override;
  void unlist_owner_from(ScheduleEntry& other) override;
  int tag_on_delete(const ScheduleEntry* old, DataStore* store) override;
  bool has_tag_colour() const override;
  int write_personal_fields(DataFile& file) override;
  int read_personal_fields(DataFile& file) override;
  int attach_settings(CalendarSettings* settings) override;
  // A participant user who adds this entry gets it in his own schedule,
  // with the group among its participants: 1 when added.
  int register_in_participant(const UserRecord* user, DataStore& store) override;
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;
  char owner_kind() const override { return 'g'; }
  // A group's file takes overlapping entries.
  bool copy_allows_overlap(int) override { return true; }
  bool participant_lists(char kind, IdList*& ids, IdList*& copies) override;

  // A group neither approves nor keeps synchronised groups of its own: the
  // base answers (owner_hooks.cc).
  bool approvsts_is_0() const override { return false; }
  bool approvreq_is_2() const override { return false; }
  bool approvreq_is_1() const override { return false; }
  bool foreign_and_approvsts_0() const override { return false; }
  bool foreign_and_approvsts_2() const override { return false; }
  bool owner_in_list(const DataObjectList&) const override { return false; }
  int sync_group_count() const override { return 0; }
  void receive_extra_lists(ScheduleEntry&, bool) override {}
  void give_extra_lists(ScheduleEntry&, bool) override {}
  bool owner_missing_from(const ScheduleEntry& other) const override;
  int update_approval(ScheduleEntry& entry, int argument) override;
  int drop_refused_participants(ScheduleEntry&, const char*) override { return 0; }
  int check_approval_except_actor(const char* actor) override;
  bool only_participant_is(const char* user_id) const override;

 protected:
  // make_copy's two choices, passed on as its caller made them.
  struct CopyChoice {
    bool fill;
    bool keep;
  };
  // The copy object of one kind, filled and stamped as make_copy says;
  // the stamp's srctargetpri is `personal_user` when not 0.
  int make_group_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, CopyChoice choice,
                      int personal_user);
};

class UserGroupScheduleEntry : public GroupScheduleEntry {
 public:
  UserGroupScheduleEntry() = default;

  // user/<user>/group/<owner>/schedule; kNoOwner when either is empty.
  int path(std::string& out) const override;
  int attachment_dir(std::string& out) const override;
  std::unique_ptr<DataObject> new_empty() const override;
  std::unique_ptr<DataObject> new_index() const override;
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;

  int take_state(const ScheduleEntry& other) override;
  // Read as a number and kept as "%d", as the owner's id.
  int set_user(const char* user_id) {
    if (int rc = user_id_.set(user_id); rc != 0 || user_id_.is_empty()) return rc;
    return user_id_.set_int(user_id_.as_int());
  }
  const IntegerValue& user_id() const { return user_id_; }

 private:
  IntegerValue user_id_;
};

// Who may act on a group's copy: its registrant, an administrator, and
// whom the access list grants the right.
class GroupScheduleAccess : public ScheduleAccessRights {
 public:
  int check(int owner_id, int second_id, int mask, const char* user_id, const UserRecord* user,
            bool all) override {
    return check_member(owner_id, second_id, mask, user_id, user, all);
  }
  int check_member(int owner_id, int second_id, int mask, const char* user_id, const UserRecord* user, bool all);
  // A group keeps no access list of its own: always none (kMissing), so the
  // defaults, which grant neither change nor delete, decide.
  int load_for(const char* key) override;
};

}  // namespace tlv
