// One ToDo item of a user: a record of user/<owner>/todo/todo, with its
// attached files in user/<owner>/todo/<id> under the attachment directory.
// A sent item keeps its recipients, the ids of their copies and their
// states; a received copy names its source item and sender.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/setting_values.h"
#include "records/tag.h"
#include "alarm/alarm_settings.h"
#include "store/data_object_list.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/record_bases.h"
#include "todo/codes.h"

namespace tlv {

class DataFile;
class DataStore;

class TodoRecord : public AttachedRecord {
 public:
  TodoRecord();
  ~TodoRecord() override;
  TodoRecord(const TodoRecord&) = delete;
  TodoRecord& operator=(const TodoRecord&) = delete;

  // By file key (ASCII case ignored where the key is whole; the "alarm" and
  // "tag" prefixes are exact). "attachdir" is not a key: only the code that
  // owns the record's directory sets it. kUnknownKey for unknown keys.
  int set_field(const char* key, const char* text) override;
  // Every stored field back to its default; the reminder switch, the
  // reminder count copy, the source attachment count, the owner and the
  // form date parts stay.
  void clear() override;
  // user/<owner>/todo/todo; kNoOwner without an owner.
  int path(std::string& out) const override;
  // The checks of todo_validate, then every key in file order.
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // True for a completed record finished before the purge cutoff whose
  // fields can be read (and whose sender could be told), remembered for
  // the clean-up after the purge's commit. Always false without a cutoff.
  bool drop_on_rewrite(DataFile& file) override;
  // user/<owner>/todo/<id> under the attachment directory; kNoOwner without an owner.
  int attachment_dir(std::string& out) const override;

  int set_owner(const char* user_id) { return owner.set(user_id); }
  // The field set_field sets by `key`, or null.
  FieldValue* stored_field(const char* key);
  const FieldValue* stored_field(const char* key) const { return const_cast<TodoRecord*>(this)->stored_field(key); }
  // A new record of the same owner; none when memory runs out.
  std::unique_ptr<TodoRecord> clone() const;
  // The clone, for a list that has this record as its prototype.
  std::unique_ptr<DataObject> new_empty() const override { return clone(); }
  // Records, in the sender's item source_id, the state of recipient own_id
  // (a state 2 only over a state 0). A missing file or record is 0. Without
  // a store a local one is used.
  static int update_sender(int source_id, const char* sender_id, const char* own_id, const char* state,
                           DataStore* store);

  void set_purge_cutoff(int yyyymmdd) { purge_cutoff_ = yyyymmdd; }
  int purge_cutoff() const { return purge_cutoff_; }

  DateValue sdate;
  DateValue edate;
  FieldValue memo;
  RequiredTextValue subject;
  Choice0to4Default3Value important;
  ZeroOneValue complete;
  AlarmSettings alarm;
  IntegerValue alarminterval;
  RequiredIntegerValue entry;
  DateTimeValue cretime;
  DateTimeValue fintime;
  TagColour tag;
  IntegerValue tagid;
  TextValue64 warncnt;
  IntegerValue srcid;
  IntegerValue srctarget;
  CodeValue owninfo;
  IdList otherto;
  IdList otherid;
  IdList othersts;
  IntegerValue srcattcnt;
  FieldValue syear, smonth, sday, eyear, emonth, eday;
  IdValue owner;

  // What a purge dropped, for the clean-up after its commit.
  struct Dropped {
    int id = 0;
    int tagid = 0;
    std::string edate;
    std::unique_ptr<AlarmSettings> alarm;
  };
  // Made on first use, so that the items of a list carry none of it
  // (std::bad_alloc when memory runs out); the const form is empty then.
  std::vector<Dropped>& dropped() { return purge_state().dropped; }
  const std::vector<Dropped>& dropped() const;
  void clear_dropped() {
    if (purge_) purge_->dropped.clear();
  }
  // Records the purge keeps although they are expired (their sender could
  // not be told); made on first use as dropped().
  std::set<int>& kept() { return purge_state().kept; }
  bool is_kept(int id) const { return purge_ && purge_->kept.count(id) != 0; }
  // Whether the current record of the file is expired: its fields read into
  // out. srcid and srctarget of a received copy go to sender_id / sender.
  bool expired(DataFile& file, Dropped& out, int& source_id, int& sender) const;

 private:
  struct PurgeState {
    std::vector<Dropped> dropped;
    std::set<int> kept;
  };
  PurgeState& purge_state();

  int purge_cutoff_ = 0;
  std::unique_ptr<PurgeState> purge_;
};

// 0, kRequiredEmpty for an empty subject, kTodoEndBeforeStart for an end date before the start date.
int todo_validate(const TodoRecord& record);

// Drops the owner's completed items finished before the cutoff (YYYYMMDD):
// the file is rewritten and committed first, and only then are their tags,
// reminders and attachment directories removed. Senders of dropped copies
// are told within the same transaction. A missing file is 0.
int todo_purge(const char* owner_id, int cutoff);

}  // namespace tlv
