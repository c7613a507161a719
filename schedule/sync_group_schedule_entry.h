// The entry of a synchronised group (gsync/group/<id>/schedule), kept in
// step with a partner system: every saved change is counted in a revision
// number and a modification flag, and a deleted entry that the partner
// already knew is left as a tombstone in gsync/group/<id>/middle.sch. Out
// of its sync mode the class stands for a group participant's copy, public
// or personal by the sign of its owner id. It also writes an entry as
// exchange text and reads such text back into entries.
#pragma once

#include <memory>
#include <string>

#include "schedule/codes.h"
#include "schedule/group_schedule_entry.h"
#include "schedule/schedule_values.h"
#include "store/data_file.h"

namespace tlv {

class NumberedRecordList;

// The parsed exchange text, with tests on the current field and sub-object.
class ScheduleExportParser : public DataFile {
 public:
  bool field_name_is(std::string_view name) const;
  bool sub_object_name_is(std::string_view name) const;
};

class SyncGroupScheduleEntry : public UserGroupScheduleEntry {
 public:
  SyncGroupScheduleEntry() { SyncGroupScheduleEntry::clear(); }
  SyncGroupScheduleEntry(bool sync_mode, bool imported, bool middle_store);

  using ScheduleEntry::modify;
  using ScheduleEntry::remove;

  int set_field(const char* key, const char* text) override;
  void clear() override;
  int take_state(const ScheduleEntry& other) override;
  int path(std::string& out) const override;
  int attachment_dir(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  int remove(int id, const DataObject& owner, DataObjectList* participants, const UserRecord* actor,
             const char* scope, const char* date, int months_kept, DataStore* store) override;
  int validate() override;
  void entry_user_name(const UserRecord* user, std::string& out) const override;
  void creator_name(const UserRecord* user, std::string& out) const override;
  bool not_exchanged() const override;
  std::unique_ptr<DataObject> new_empty() const override;
  std::unique_ptr<DataObject> new_index() const override;
  int edit_occurrence(ScheduleEntry& stored, ScheduleEntry* copy, ChangeScope scope, const char* date, DataStore& store,
                      int flags) override;
  int count_revision(ScheduleEntry& stored) override;
  int make_copy(std::unique_ptr<ScheduleEntry>& holder, const char* kind, bool fill, bool keep) override;
  char owner_kind() const override { return sync_mode_ ? 's' : 'g'; }
  void remove_owner_from_own_list() override;
  // In sync mode the entry is named by the synchronised-group lists.
  void unlist_owner_from(ScheduleEntry& other) override;
  bool owner_missing_from(const ScheduleEntry& other) const override;

  // The entry as exchange text (CR LF lines, no owner keys, no copy lists).
  int export_text(std::string* out);
  // Entries read from exchange text into `list`, each made as new_empty of
  // this entry. A line the reader does not know, or a value an entry's
  // setter refuses, refuses the whole text with nothing read.
  int import_text(std::string_view text, NumberedRecordList& list);
  // Whether the exchanged content differs from `other` (none: true).
  bool differs(const SyncGroupScheduleEntry* other) const;
  void set_middle_store(bool on) { middle_store_ = on; }
  static bool is_owner_key(std::string_view key);
  static bool is_copy_id_key(std::string_view key);

  bool sync_mode() const { return sync_mode_; }
  void set_sync_mode(bool on) { sync_mode_ = on; }
  bool imported() const { return imported_; }
  int edit_result() const { return edit_result_; }

  IntegerValue sync_id;         // gsyncid: the partner's exchange number, 0 never exchanged
  IntegerValue sync_group_id;   // gsyncgid
  IntegerValue sync_second_id;  // gsyncsid: negative never exchanged
  TextValue256 entryname;
  TextValue256 createname;
  OneDefaultIntegerValue revid;
  ModFlagValue modflg;

 private:
  struct Fields;
  bool exchanged() const { return sync_id.as_int() != 0 && sync_second_id.as_int() >= 0; }
  // Counts this save against the stored version.
  void count_against(SyncGroupScheduleEntry& stored);
  int write_tombstone(SyncGroupScheduleEntry& tomb, int id, bool replace, DataStore& store);

  bool sync_mode_ = false;
  int edit_result_ = 0;
  bool middle_store_ = false;
  bool imported_ = false;
};

}  // namespace tlv
