// The entries of one owner's schedule file that occur in a date range or on
// one day and that the viewing user may see, loaded through a prototype
// entry of the owner's class, so the list serves every owner kind.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "schedule/schedule_entry.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

class AccessRights;
class UserRecord;

// A caller's search: conditions on three fields, keywords and a decision.
class ScheduleSearchFilter {
 public:
  virtual ~ScheduleSearchFilter() = default;
  // Whether the item stays; keyword_miss is 1 when keywords were given and
  // none occurs in the item's event, detail or memo.
  virtual bool keep(const ScheduleEntry& item, int keyword_miss) { return keyword_miss == 0 && item.id() >= 0; }

  FieldValue rankflg;
  FieldValue reserve;
  FieldValue flag;
  std::vector<std::string> keywords;
};

class ScheduleEntryList : public NumberedRecordList {
 public:
  ScheduleEntryList();

  // The prototype's path; kNoOwner without one.
  int path(std::string& out) const override;
  bool drop_item(DataObject& item) override;
  // During a load, the records whose entries drop_item would drop for
  // their approval state or that do not occur in the load's dates, told
  // from the fields the occurrence needs before an entry is made.
  bool skip_record(DataFile& file) override;
  bool skips_records() const override { return true; }
  // The prototype's new entry; during a search for keywords it reads the
  // memo too, which the keywords are looked for in.
  std::unique_ptr<DataObject> new_item() override;
  // The same from the approval state and the span alone, where they tell
  // a range's answer: before the record is read.
  std::span<const std::string_view> peek_keys() const override;
  Peeked peek_record(std::span<const std::string_view> texts) override;
  int prepare_sort(DataFile& file) override;
  int prepare_open(DataFile& file) override;

  // Empty dates mean from 19980101 and up to 99999999. Without access
  // rights every entry counts as visible.
  int load_range(const char* owner, const ScheduleEntry& prototype, const char* from, const char* to,
                 const UserRecord* viewer, AccessRights* rights, ScheduleSearchFilter* filter);
  int load_day(const char* owner, const ScheduleEntry& prototype, const char* date, const UserRecord* viewer,
               AccessRights* rights);
  int add_or_replace(std::unique_ptr<ScheduleEntry> entry);
  int replace(int id, std::unique_ptr<ScheduleEntry> entry);
  void remove(int id);
  void remove_at(int index);

  ScheduleEntry* entry(int index) const;

  bool exact = false;

 private:
  // What load_range and load_day ask of the one load both make.
  struct Load {
    const char* owner;
    const ScheduleEntry& prototype;
    const char* from;
    const char* to;
    bool one_day = false;
    const UserRecord* viewer = nullptr;
    AccessRights* rights = nullptr;
    ScheduleSearchFilter* filter = nullptr;
  };
  int load_entries(const Load& load);

  // Whether the entry occurs in the load's dates.
  bool occurs(const ScheduleEntry& entry) const;
  // The item as an entry; null for an item of another class.
  ScheduleEntry* as_entry(DataObject* item) const;

  ScheduleSearchFilter* filter_ = nullptr;  // not owned
  const std::type_info* entry_class_ = nullptr;  // the class of the last load's prototype
  // The dates of the load under way, and what reads a record's occurrence
  // fields into an entry of the prototype's class (none outside a load).
  int from_ = 0;
  int to_ = 0;
  bool one_day_ = false;
  struct Probe;
  Probe* probe_ = nullptr;
};

}  // namespace tlv
