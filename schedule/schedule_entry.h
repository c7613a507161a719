// The base of every schedule entry: one record of its owner's schedule file
// (a user, a group, a personal or synchronised group, a facility). Over the
// stored fields and their checks (ScheduleEntryFields) it fixes the order of
// the virtual operations that the owner classes fill in, and holds the
// changes of the owner's file and of the participants' copies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "schedule/schedule_entry_fields.h"
#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/retry_policy.h"

namespace tlv {

class AccessRights;
class CalendarSettings;
class DataFile;
class DataStore;
class UserRecord;
struct OpenedSource;
class SuccessorFiles;
class LastIdIndex;
struct RemovalRoute;

// What the change under way does to an entry: the checks that several
// changes share tell them apart by it.
enum class EntryOperation { None = 0, Add = 1, Remove = 2, Modify = 3 };

// Add and modify write a version that the rules check; remove and modify
// take a stored one away.
inline bool writes_version(EntryOperation op) { return op == EntryOperation::Add || op == EntryOperation::Modify; }
inline bool drops_version(EntryOperation op) { return op == EntryOperation::Remove || op == EntryOperation::Modify; }

class ScheduleEntry : public ScheduleEntryFields {
 public:
  ScheduleEntry();
  ~ScheduleEntry() override;
  ScheduleEntry(const ScheduleEntry&) = delete;
  ScheduleEntry& operator=(const ScheduleEntry&) = delete;

  // ---- The operations of a data object -------------------------------------------
  // The base has no file.
  int path(std::string& out) const override;
  // The purge filter: is_expired.
  bool drop_on_rewrite(DataFile& file) override;
  // Only with a purge date: without one nothing is expired.
  bool may_drop_on_rewrite() const override;
  int attachment_dir(std::string& out) const override;

  // ---- The entry's own operations, in the order the owner classes follow --------
  virtual int modify(DataStore* store);
  virtual int remove(DataStore* store);
  // Scopes 1 and 2 (this day, this day and later): the date must be an
  // occurrence, else kEntryNotOccurrence. Other scopes 0.
  virtual int check_occurrence(const ScheduleEntry& stored, ChangeScope scope, const char* date);
  virtual int set_start_date(const char* date);
  // This entry's state becomes `other`'s (an entry of the same class):
  // every field and list, the attachments and the working fields. A run of
  // a change that was put back, because it gave way to another change of the
  // same files, starts again from the caller's input taken so.
  virtual int take_state(const ScheduleEntry& other);
  virtual bool allows_overlap();
  virtual bool is_visible_to(const UserRecord* user);
  virtual int copy_from(const ScheduleEntry& source, ScheduleEntry* target) const;
  virtual int prepare_copy(ScheduleEntry* copy);
  virtual int list_owner_in(bool copy_id);
  virtual void unlist_owner_from(ScheduleEntry& other);
  // Lets go of the participant and attachment lists without freeing them:
  // a copy that shared them is about to be destroyed.
  virtual void forget_lists();
  // The rights over the participants a change touches (right 4 or 8):
  // right 8 on every participant of `other`; otherwise right 4 on every
  // participant kept and right 8 on every one dropped.
  virtual int check_participant_rights(ScheduleEntry& other, int right, const UserRecord* user, bool users_only);
  virtual void sort_key(std::string& out) const;
  virtual int copy_personal_attributes(ScheduleEntry& target);
  virtual void clear_personal_attributes();
  virtual bool is_same_entry(const ScheduleEntry& other) const;
  virtual void owner_name(std::string& out) const;
  virtual void facility_name(std::string& out) const;
  virtual int file_in_list(DataObjectList& list);
  virtual void entry_user_name(const UserRecord* user, std::string& out) const;
  virtual void creator_name(const UserRecord* user, std::string& out) const;
  virtual bool not_exchanged() const;
  virtual int sync_group_count() const;
  virtual void receive_extra_lists(ScheduleEntry& source, bool flag);
  virtual void give_extra_lists(ScheduleEntry& target, bool flag);
  virtual int compare_sync_lists(const ScheduleEntry& other) const;
  virtual int compare_sync_lists_of(const ScheduleEntry& other) const;
  // The date of the next reminder: the start date here.
  virtual int next_notice_date(FieldValue& out) const;
  virtual void disable_facility_rules();
  virtual bool is_owner(const char* user_id) const;
  virtual bool entered_by_other() const;
  virtual bool approvsts_is_0() const;
  virtual bool approvreq_is_2() const;
  virtual bool approvreq_is_1() const;
  virtual bool foreign_and_approvsts_0() const;
  virtual bool foreign_and_approvsts_2() const;
  virtual bool owner_in_list(const DataObjectList& list) const;
  virtual int update_approval(ScheduleEntry& entry, int argument);
  virtual int drop_refused_participants(ScheduleEntry& entry, const char* scope);
  virtual void report_copy_conflict(const ScheduleEntry& copy);
  virtual void destroy(ScheduleEntry* entry) const;
  // A new entry of the same class and owner (the item prototype of lists).
  std::unique_ptr<DataObject> new_empty() const override;
  virtual void free_index(DataObject* index) const;
  virtual std::unique_ptr<DataObject> new_index() const;
  virtual void remove_owner_from_own_list();
  // Participant copies, written in step with this entry through one store:
  // users, groups, facilities, then the synchronised groups. Each answers
  // the number of copies written or an error.
  virtual int add_copies_prepared(DataStore& store);
  virtual int add_copies(DataStore& store);
  // After one occurrence was split off: the copies of `given` (the series
  // that stays) are rewritten at their ids.
  virtual int update_copies(ScheduleEntry& given, DataStore& store);
  virtual int prepare_copy_objects();
  virtual void free_copy_objects();
  // Participants dropped since `stored` lose their copies, kept ones have
  // them rewritten, new ones get one.
  virtual int modify_copies(ScheduleEntry& stored, DataStore& store);
  virtual int remove_copies(ScheduleEntry& stored, DataStore& store);
  virtual int edit_occurrence(ScheduleEntry& stored, ScheduleEntry* copy, ChangeScope scope, const char* date,
                              DataStore& store, int flags);
  virtual int edit_all(ScheduleEntry& stored, ChangeScope scope);
  virtual std::unique_ptr<ScheduleEntry> new_participant_copy() const;
  virtual void free_participant_copy(ScheduleEntry* copy) const;
  // The id a new record takes: empty, so the store gives the highest id + 1.
  virtual int fallback_id(std::string& out) const;
  virtual void clear_participants();
  virtual int after_modify(DataStore& store);
  virtual int notice_on_add(DataStore& store);
  // Called on the new version; old is the stored one (or its reminder
  // snapshot when the series was split).
  virtual int notice_on_modify(const ScheduleEntry* old, DataStore& store);
  // Called on the working entry of the delete with the deleted record.
  virtual int notice_on_delete(const ScheduleEntry& deleted, DataStore* store);
  virtual bool has_alarm() const;
  virtual int copy_for_alarm(ScheduleEntry& target) const;
  // The tag's link, date and subject captions from this entry.
  virtual int fill_tag(DataObject& tag, const char* link);
  virtual int tag_on_add(DataStore& store);
  // `old` is the entry as stored before the change (none: no old tag).
  virtual int tag_on_modify(const ScheduleEntry* old, DataStore& store);
  virtual int tag_on_delete(const ScheduleEntry* old, DataStore* store);
  virtual bool has_tag_colour() const;
  virtual int read_tag_id(DataFile& file);
  virtual int attach_settings(CalendarSettings* settings);
  virtual int open_reservation_settings();
  virtual void free_reservation_settings();
  virtual CalendarSettings* open_facility_settings(bool wanted);
  virtual void free_facility_settings(CalendarSettings* settings);
  virtual bool owner_missing_from(const ScheduleEntry& other) const;
  virtual int register_in_participant(const UserRecord* user, DataStore& store);
  // Before a change is written, with `stored` as the file holds it: 0 save
  // this entry as usual (with its copies), 1 save it through the source
  // entry (opened into `source`), 2 rewrite only this entry; negative stops.
  // `flag` receives 2 when a split of the series settled the change.
  virtual int modify_shared(AccessRights* access, const UserRecord* user, ScheduleEntry& stored,
                            OpenedSource& source, const char* scope, const char* day, int& flag);
  // The change of this copy carried to its source entry and from there to
  // every copy, in the caller's store.
  virtual int save_through_source(const UserRecord* user, ScheduleEntry& stored, OpenedSource& source,
                                  DataStore& store);
  // Before a top-level removal, with `stored` as the file holds it: 0
  // delete as usual, 1 the deletion is settled through the entry opened into
  // `source` (a copy's source entry, or the successor of a hand-over);
  // negative stops. `flag` receives 2 when a split of the series settled it.
  virtual int leave(AccessRights* access, const UserRecord* user, ScheduleEntry& stored, OpenedSource& source,
                    const char* scope, const char* day, int& flag);
  // The copy object for a participant of `kind` ("u", "g", "s", "p"): made
  // when the holder is empty, filled from this entry with `fill`, stamped
  // with its source unless `keep`.
  virtual int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep);
  // A standalone copy of this entry for a participant of `kind` (none: the
  // kind of this entry's source), sharing its lists.
  virtual int copy_for_participant(std::unique_ptr<ScheduleEntry>& target, const char* kind);
  // The settings that copies in users' files are written with (the
  // caller's here); released by free_schedule_settings after them.
  virtual CalendarSettings* open_schedule_settings();
  virtual void free_schedule_settings(CalendarSettings* settings);
  virtual void drop_sync_membership();
  virtual int stamp_sync_source(ScheduleEntry& copy);
  // Fills the store's current record from the entry.
  virtual int fill_record(DataStore& store);
  virtual int check_on_add(DataStore& store);
  // The rule checks of a change: scope and day as the change names them,
  // `stored` the entry as the file held it.
  virtual int check_on_modify(DataStore& store, const char* scope, const char* day, ScheduleEntry& stored);
  virtual int check_on_remove(DataStore& store, const char* scope, const char* day, ScheduleEntry& stored);
  int check_approval() override;
  virtual int check_approval_except_actor(const char* actor);
  virtual int reset_when_copy_update(FieldValue& value);
  virtual int take_approvreq(const FieldValue& value);
  virtual bool only_participant_is(const char* user_id) const;
  // Whether a copy in `owner`'s file may overlap the entries there.
  virtual bool copy_allows_overlap(int owner);
  // Whether the user has `right` on the schedule of `owner` whose access
  // list is `list`: none, or no acting user, grants neither 4 nor 8.
  virtual int copy_rights_check(const char* owner, int registrant, int right, AccessRights& list,
                                const UserRecord* user);
  // The modify's step with the stored version, before anything is written.
  virtual int count_revision(ScheduleEntry& stored);
  // The pair of lists that names participants of `kind`; false when the
  // class keeps none of that kind.
  virtual bool participant_lists(char kind, IdList*& ids, IdList*& copies);
  // The kind letter other entries name this owner by.
  virtual char owner_kind() const;

  // ---- Storage: the changes of the owner's file ------------------------------------------
  // A new id from the owner's index ("%d" of _lastid + 1), or empty when the
  // index is missing so that the store takes the file's highest + 1; the
  // index object (kept for the save) is handed out in both cases, its file
  // open for update in `store`.
  int new_id(DataStore& store, std::string& id_out, std::unique_ptr<DataObject>& index_out);
  // Adds the entry with a new id. Owner and registrant are the acting user's
  // when one is given. With a store the owner's file is already open there.
  int add(const DataObject& owner, DataObjectList* registrations, const UserRecord* actor,
          CalendarSettings* context, bool skip_check, DataStore* store);
  // Replaces entry `id`; with a scope ("1" this day, "2" this day and later,
  // "3" all days) and a date the stored series is split as the scope says.
  virtual int modify(int id, const DataObject& owner, int shared_argument, const UserRecord* actor, const char* scope,
             const char* date, CalendarSettings* context, bool skip_check, DataStore* store);
  // Removes entry `id`, or with a scope only the occurrences it names.
  virtual int remove(int id, const DataObject& owner, DataObjectList* participants, const UserRecord* actor,
             const char* scope, const char* date, int months_kept, DataStore* store);
  // A participant's copy in that participant's file, through the caller's store.
  int register_copy(const DataObject& owner, ScheduleEntry& copy, DataStore& store, bool skip_check,
                    CalendarSettings* context);
  int update_copy(const DataObject& owner, int id, ScheduleEntry& copy, DataStore& store, bool skip_check,
                  CalendarSettings* context, ScheduleEntry* writer, ScheduleEntry* source);
  int delete_copy(const DataObject& owner, int id, ScheduleEntry& copy, DataStore& store);
  // Attachment directories of entries dropped by a change: removed only
  // once the change is committed, so that a roll-back keeps them.
  void remove_pending_dirs();
  const std::vector<std::string>& pending_dirs() const { return pending_dirs_; }

  // ---- Non-virtual operations ---------------------------------------------------------
  // The source entry `source`, which its holder gives up, passes to one
  // participant's copy (opened into `out`), which takes over its lists:
  // 1 handed over, 0 nobody to hand over to, negative an error. Nothing is
  // written here.
  int hand_over(const UserRecord* user, ScheduleEntry& source, OpenedSource& out);
  // The target's participant lists (and attachments) become this entry's.
  int share_lists(ScheduleEntry& target, bool with_attachments);
  // new_empty as an entry; none when memory runs out.
  std::unique_ptr<ScheduleEntry> new_empty_entry() const;
  // Record `id` of the owner's file.
  int open(int id, const char* owner);
  bool is_expired(DataFile& file);

  // ---- Working fields -----------------------------------------------------------------
  IdList approval_list;
  bool is_copy = false;
  EntryOperation operation = EntryOperation::None;
  bool handing_over = false;  // a modify hands the entry over to a participant
  RetryPolicy store_retry;    // update opens of the stores the operations make
  ScheduleEntry* source_entry = nullptr;  // not owned: the copy's source
  ScheduleEntry* writer_entry = nullptr;  // not owned: who writes the copy
  bool detached = false;           // acts only on the user's own copy
  bool took_over = false;          // a copy that became the source entry
  bool occurrence_delete = false;  // one occurrence's deletion saved as a modify
  bool updating_copies = false;
  // Set by drop_refused_participants: the entry was registered by another
  // user and this owner refused it, so a removal lets him take his part away.
  bool refused_own_copy = false;
  // Rewritten because one who held it left: the source after a participant
  // took his copy away, the successor of a hand-over. Nobody's edit, so no
  // approval edit check.
  bool left_by_holder = false;

 private:
  // Runs a change of several files through run_transaction, each run from
  // the caller's input; dropped entries' directories go once it committed.
  int run_from_input(const std::function<int(DataStore&)>& run);
  // What one change of the owner's file hands down its steps. `top`: the
  // request's own change, not a source entry's rewrite of a copy.
  struct Change {
    const DataObject& owner;
    DataStore& store;
    const UserRecord* actor = nullptr;
    const char* scope = nullptr;
    const char* date = nullptr;
    CalendarSettings* context = nullptr;
    bool skip_check = false;
    bool top = false;
  };
  int add_in(const Change& change, DataObjectList* registrations);
  int modify_in(int id, const Change& change);
  // `kept`: where a top-level removal leaves the attachment copies of a
  // hand-over, kept once the change committed.
  int remove_in(int id, const Change& change, int months_kept, SuccessorFiles* kept);
  // The steps of add_in, modify_in and remove_in.
  int read_before_add(DataStore& store, bool id_known);
  int enter_added(const DataObject& owner, DataObjectList* registrations, const UserRecord* actor, DataStore& store,
                  bool& joined);
  int write_added(DataStore& store, const std::string& id, LastIdIndex* index);
  int read_for_change(DataStore& store, int id, const UserRecord* actor, ScheduleEntry& stored);
  int read_for_copy_update(DataStore& store, int id, ScheduleEntry& stored);
  int split_series(const Change& change, ScheduleEntry& stored, int settled, int& split);
  int rewrite_modified(ScheduleEntry& stored, DataStore& store);
  int check_removal(int id, const Change& change, ScheduleEntry& stored);
  int route_removal(const Change& change, ScheduleEntry& stored, int months_kept, SuccessorFiles& kept,
                    RemovalRoute& route);
  int remove_days(const Change& change, ScheduleEntry& stored, int settled, bool& whole);
  int remove_whole(ScheduleEntry& stored, int id, OpenedSource* leaving, DataStore& store);
  // The steps of modify_shared and leave.
  // Who acts and on which days, handed down a shared change's steps, and
  // its answer: `flag` becomes 2 when a split of the series settled it.
  struct SharedChange {
    const UserRecord* user;
    const char* scope;
    const char* day;
    int& flag;
  };
  int check_list_right(AccessRights* access, const UserRecord* user, const ScheduleEntry& stored, int right);
  int modify_own_shared(ScheduleEntry& stored, const SharedChange& change);
  int change_entry_only(ScheduleEntry& stored, const SharedChange& change, bool& split);
  int modify_through_source(const UserRecord* user, ScheduleEntry& stored, OpenedSource& source);
  int modify_without_source(int opened, const UserRecord* user, ScheduleEntry& stored, OpenedSource& source);
  int leave_copy(const UserRecord* user, ScheduleEntry& stored, OpenedSource& source, const char* scope);
  int leave_refused_copy(ScheduleEntry& stored, const OpenedSource& source, const char* scope);
  int leave_own(ScheduleEntry& stored, OpenedSource& source, const SharedChange& change);
  int check_owner_right(const UserRecord* actor, const ScheduleEntry& stored, int right);
  int split_tail(ScheduleEntry& stored, DataStore& store, int flags);
  int refresh_series_tag(ScheduleEntry& stored, DataStore& store);
  int read_stored(DataStore& store, int id, ScheduleEntry& stored);
  int add_split_off(ScheduleEntry& stored, const ScheduleEntry* snapshot, const UserRecord* actor, int shared,
                    DataStore& store);
  // The two ways a removal of a copy is settled on the source's side.
  int remove_through_source(const Change& change, OpenedSource& source, int months_kept);
  int rewrite_left_source(OpenedSource& source, DataStore& store);
  std::vector<std::string> pending_dirs_;
  // One copy object per participant, kept from prepare_copy_objects to
  // free_copy_objects.
  std::vector<std::unique_ptr<ScheduleEntry>> prepared_[4];
  bool copies_prepared_ = false;
  // The holder of the prepared object of the participant at `position` of
  // this entry's list of `kind`; none when there is no such object. The
  // object stays with this entry: a split writes the series' copy and the
  // new entry's copy through it, so that the participant's file is opened
  // once in the store.
  std::unique_ptr<ScheduleEntry>* prepared_holder(char kind, int position);
  int with_copy_objects(const std::function<int()>& run);
  int add_copy_list(char kind, DataStore& store, CalendarSettings* context, bool prepared);
  int update_copy_list(char kind, ScheduleEntry& given, DataStore& store, CalendarSettings* context);
  int modify_copy_list(char kind, ScheduleEntry& stored, DataStore& store, CalendarSettings* context);
  int remove_copy_list(char kind, ScheduleEntry& stored, DataStore& store);
  int run_copy_kinds(const std::function<int(char)>& one);
};

}  // namespace tlv
