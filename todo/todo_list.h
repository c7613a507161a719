// A user's ToDo items as one list: loaded from user/<owner>/todo/todo,
// filtered by importance, completion, a date window, keywords and the
// registrant rule, and ordered by one of the list's sort keys. The page
// header's ToDo indicator counts the user's open items with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "todo/codes.h"
#include "todo/todo_record.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

class DataFile;
class UserRecord;
struct TodoFilter;
struct TodoSortRow;

class TodoList : public NumberedRecordList {
 public:
  TodoList();
  ~TodoList() override;

  // The prototype's path; kNoOwner without one.
  int path(std::string& out) const override;
  void clear() override {}
  // The file-level order by the sort key's field (an empty order becomes
  // "1"), for a key the items are not sorted by after reading.
  int prepare_sort(DataFile& file) override;
  // During load, the items the load's filter rejects; a kept item without
  // a registrant gets the viewer.
  bool drop_item(DataObject& item) override;
  // During load, the records whose items the load's filter rejects, told
  // from the fields the filter reads before an item is made.
  bool skip_record(DataFile& file) override;
  bool skips_records() const override { return true; }

  // Loads the owner's items. Absent texts are not filters; an absent sort
  // key or order keeps the previous one. 0, kMissing for a user without a ToDo
  // file (the list then empty), or the first failure.
  int load(const char* owner_id, TodoRecord& prototype, const char* from_date, const char* to_date,
           const char* importance, const char* completion, const char* sort_key, const char* order,
           const char* keywords, const UserRecord& viewer);
  using NumberedRecordList::load;

  TodoRecord* todo(int i) const;
  void set_any_registrant(bool on) { any_registrant_ = on; }
  void set_owner_info_filter(bool on) { owner_info_filter_ = on; }
  const FieldValue& sort_key() const { return sort_key_; }
  const FieldValue& order() const { return order_; }

  // Takes what an order compares from an item.
  using RowFill = void (*)(const TodoRecord&, TodoSortRow&);

 private:
  // Rows taken during the load are used when there is one per item.
  int sort_items(const char* key, std::vector<TodoSortRow>& rows);

  FieldValue sort_key_;
  FieldValue order_;
  std::string from_;
  std::string to_;
  bool owner_info_filter_ = true;
  bool any_registrant_ = false;
  // Of the load under way: its filter, viewer, and the first failure to
  // give a kept item its registrant.
  const TodoFilter* filter_ = nullptr;
  const UserRecord* viewer_ = nullptr;
  int keep_failed_ = 0;
  // The sort rows of the kept items, taken as each is kept, for a key the
  // list orders itself.
  std::vector<TodoSortRow>* rows_ = nullptr;
  RowFill row_fill_ = nullptr;
  // Reads the filter's fields of a record into an item of the prototype's
  // class, during a load.
  struct Probe;
  Probe* probe_ = nullptr;
};

struct TodoFilter {
  const char* importance = nullptr;
  const char* completion = nullptr;
  const char* keywords = nullptr;
  const char* from = nullptr;  // YYYYMMDD, none when empty
  const char* to = nullptr;
  int viewer_id = 0;
  bool any_registrant = false;
  bool owner_info = true;
};

// True when the filter rejects the item.
bool todo_filter(const TodoRecord& item, const TodoFilter& filter);

// What the page header's ToDo indicator shows for the user: the number of
// open items that pass the registrant rule (0 for a user without a ToDo
// file), or a failure code.
int todo_indicator_count(const UserRecord& user);

}  // namespace tlv
