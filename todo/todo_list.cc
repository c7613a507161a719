#include "todo/codes.h"
#include "todo/todo_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/user_record.h"
#include "store/data_file.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

bool given(const char* text) { return text != nullptr && *text != '\0'; }

int attachment_count(const TodoRecord& t) {
  return t.srcid.as_int() > 0 ? t.srcattcnt.as_int() : t.attachments().count();
}

bool keyword_match(const TodoRecord& item, const char* keywords) {
  std::string_view rest(keywords);
  while (!rest.empty()) {
    const std::size_t comma = sjis_find(rest, ',');
    const std::string_view word = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (word.empty()) continue;
    if (sjis_find(item.subject.c_str(), word) != std::string_view::npos ||
        sjis_find(item.memo.c_str(), word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A text as the orders compare it: its first eight bytes packed so that
// most comparisons never touch the item, and the text itself for the rest.
struct TodoTextKey {
  std::uint64_t head = 0;
  std::string_view text;

  static TodoTextKey of(const FieldValue& value) {
    TodoTextKey k;
    k.text = value.c_str();
    const std::size_t n = std::min<std::size_t>(k.text.size(), 8);
    for (std::size_t i = 0; i < n; ++i) k.head |= std::uint64_t{static_cast<unsigned char>(k.text[i])} << (56 - 8 * i);
    return k;
  }
  // Byte order (unsigned), as std::string compares.
  int compare(const TodoTextKey& o) const {
    if (head != o.head) return head < o.head ? -1 : 1;
    if (text.size() <= 8 && o.text.size() <= 8) return 0;  // no NUL inside a value: the heads are the texts
    return text.compare(o.text);
  }
};

// What the orders compare, taken from each item once, so that sorting moves
// these small rows instead of touching the items.
struct TodoSortRow {
  int number = 0;      // importance or attachment count
  bool empty = false;  // the first text is empty
  TodoTextKey first;       // end date or subject
  TodoTextKey second;      // creation time
  int id = 0;
  std::uint32_t at = 0;  // the item's place before sorting
};

namespace {

using SortRow = TodoSortRow;

// The row of the item at place `at`.
SortRow sort_row(const TodoRecord& item, TodoList::RowFill fill, std::size_t at) {
  SortRow row;
  fill(item, row);
  row.id = item.id();
  row.at = static_cast<std::uint32_t>(at);
  return row;
}

// Each comparison answers "a before b" and ends on the record id, so every
// order is total and the sort deterministic.
bool before_important(const SortRow& a, const SortRow& b) {
  if (a.number != b.number) return a.number > b.number;
  if (a.empty != b.empty) return a.empty;
  if (int c = a.first.compare(b.first); c != 0) return c > 0;
  return a.id < b.id;
}

bool before_attach(const SortRow& a, const SortRow& b) {
  if (a.number != b.number) return a.number < b.number;
  return a.id < b.id;
}

bool before_subject(const SortRow& a, const SortRow& b) {
  if (int c = a.first.compare(b.first); c != 0) return c < 0;
  return a.id < b.id;
}

bool before_edate(const SortRow& a, const SortRow& b) {
  if (a.empty != b.empty) return !a.empty;
  if (int c = (a.empty ? a.second.compare(b.second) : a.first.compare(b.first)); c != 0) return c < 0;
  return a.id < b.id;
}

using RowOrder = bool (*)(const SortRow&, const SortRow&);

// The order of a key sorted here, with what its rows need; null for a key
// left to the file's order.
RowOrder row_order(std::string_view key, TodoList::RowFill& fill) {
  if (key == "important") {
    fill = [](const TodoRecord& t, SortRow& r) {
      r.number = t.important.as_int();
      r.empty = t.edate.is_empty();
      r.first = TodoTextKey::of(t.edate);
    };
    return before_important;
  }
  if (key == "attach") {
    fill = [](const TodoRecord& t, SortRow& r) { r.number = attachment_count(t); };
    return before_attach;
  }
  if (key == "memo") {
    fill = [](const TodoRecord& t, SortRow& r) { r.first = TodoTextKey::of(t.subject); };
    return before_subject;
  }
  if (key == "edate") {
    fill = [](const TodoRecord& t, SortRow& r) {
      r.empty = t.edate.is_empty();
      r.first = TodoTextKey::of(t.edate);
      if (r.empty) r.second = TodoTextKey::of(t.cretime);
    };
    return before_edate;
  }
  return nullptr;
}

// Keys the list orders itself, whatever order the file gave.
bool sorted_in_memory(std::string_view key) {
  TodoList::RowFill fill = nullptr;
  return row_order(key, fill) != nullptr || key == "entry";
}

// The registrant's sort position, loaded once per user: a user that could
// not be read first, then one without a name, then by kana.
struct Registrant {
  bool failed = false;
  bool named = false;
  std::string kana;
};

}  // namespace

bool todo_filter(const TodoRecord& item, const TodoFilter& f) {
  if (f.importance != nullptr && int_reading(f.importance) != 0 && item.important.compare(f.importance) != 0) {
    return true;
  }
  if (f.completion != nullptr) {
    const int c = int_reading(f.completion);
    if (c == 1 && field_text_is_1(item.complete)) return true;
    if (c == 2 && !field_text_is_1(item.complete)) return true;
  }
  const bool from = given(f.from);
  const bool to = given(f.to);
  if (from || to) {
    if (item.sdate.is_empty() && item.edate.is_empty()) return true;
    if (to && !item.sdate.is_empty() && std::strcmp(item.sdate.c_str(), f.to) > 0) return true;
    if (from && !item.edate.is_empty() && std::strcmp(item.edate.c_str(), f.from) < 0) return true;
  }
  if (given(f.keywords) && !keyword_match(item, f.keywords)) return true;
  if (item.entry.as_int() == 0 || f.any_registrant) return false;
  if (f.owner_info) return !field_text_is_1(item.owninfo);
  return item.entry.as_int() != f.viewer_id;
}

// An item with the fields the load's filter reads, as a new item reading
// the record would hold them.
struct TodoList::Probe {
  Probe(std::unique_ptr<TodoRecord> scratch, const TodoRecord& fresh, const TodoFilter& filter)
      : Probe(std::move(scratch), fresh, keys_of(filter)) {}
  Probe(std::unique_ptr<TodoRecord> scratch, const TodoRecord& fresh, const std::vector<std::string_view>& keys)
      : item(std::move(scratch)), fields(keys, values_of(*item, keys), values_of(fresh, keys)) {}

  // The keys todo_filter reads under this filter: the texts only for
  // keywords, the dates only for a window.
  static bool window(const TodoFilter& f) { return given(f.from) || given(f.to); }
  static std::vector<std::string_view> keys_of(const TodoFilter& f) {
    std::vector<std::string_view> keys = {"entry", "important", "complete", "owninfo"};
    if (window(f)) keys.insert(keys.end(), {"sdate", "edate"});
    if (given(f.keywords)) keys.insert(keys.end(), {"subject", "memo"});
    return keys;
  }
  // The item's fields of those keys, found by the record's own table (the
  // keys are literals, NUL-ended where they lie).
  template <class Item>
  static std::vector<decltype(std::declval<Item&>().stored_field(""))> values_of(
      Item& t, const std::vector<std::string_view>& keys) {
    std::vector<decltype(t.stored_field(""))> values;
    for (std::string_view key : keys) values.push_back(t.stored_field(key.data()));
    return values;
  }

  std::unique_ptr<TodoRecord> item;
  FieldProbe fields;
};

TodoList::TodoList() { set_load_details(false); }

bool TodoList::skip_record(DataFile& file) {
  if (probe_ == nullptr || filter_ == nullptr) return false;
  try {
    probe_->fields.read(file);
  } catch (const std::bad_alloc&) {
    return false;  // the item is made and filtered as read
  }
  return todo_filter(*probe_->item, *filter_);
}

TodoList::~TodoList() { clear_items(); }

bool TodoList::drop_item(DataObject& item) {
  if (filter_ == nullptr) return false;
  auto& todo = static_cast<TodoRecord&>(item);
  if (todo_filter(todo, *filter_)) return true;
  // An item without a registrant is the viewer's; the first failure ends the load.
  if (keep_failed_ == 0 && todo.entry.as_int() == 0) keep_failed_ = todo.entry.set(viewer_->id_text());
  // Its sort row now, while the item is at hand.
  if (rows_ != nullptr && keep_failed_ == 0) {
    keep_failed_ = no_throw([&] {
      rows_->push_back(sort_row(todo, row_fill_, rows_->size()));
      return 0;
    });
  }
  return false;
}

TodoRecord* TodoList::todo(int i) const { return static_cast<TodoRecord*>(item(i)); }

int TodoList::path(std::string& out) const {
  if (prototype() == nullptr) return kNoOwner;
  return NumberedRecordList::path(out);
}

int TodoList::prepare_sort(DataFile& file) {
  // Room for a sort row per record, taken before the items are.
  if (rows_ != nullptr) {
    if (int rc = no_throw([&] {
          rows_->reserve(static_cast<std::size_t>(std::max(0, file.record_count())));
          return 0;
        });
        rc != 0) {
      return rc;
    }
  }
  // A key the items are sorted by after reading needs no order of the file.
  if (sort_key_.is_empty() || sorted_in_memory(sort_key_.c_str())) return 0;
  if (order_.is_empty()) {
    if (int rc = order_.set("1"); rc != 0) return rc;
  }
  return file.add_sort_key(sort_key_.c_str(), order_.c_str());
}

int TodoList::sort_items(const char* key, std::vector<TodoSortRow>& rows) {
  auto& all = items();
  const auto as_todo = [](const std::unique_ptr<DataObject>& p) -> const TodoRecord& {
    return static_cast<const TodoRecord&>(*p);
  };
  // Puts the items in the order of the sorted rows.
  const auto place = [&all](const auto& rows) {
    std::vector<std::unique_ptr<DataObject>> sorted;
    sorted.reserve(all.size());
    for (const auto& r : rows) sorted.push_back(std::move(all[r.at]));
    all.swap(sorted);
  };
  const std::string_view k(key);
  RowFill fill = nullptr;
  if (RowOrder before = row_order(k, fill); before != nullptr) {
    return no_throw([&] {
      if (rows.size() != all.size()) {  // not taken during the load
        rows.clear();
        for (std::size_t i = 0; i < all.size(); ++i) rows.push_back(sort_row(as_todo(all[i]), fill, i));
      }
      std::sort(rows.begin(), rows.end(), before);
      place(rows);
      return 0;
    });
  }
  if (k != "entry") return 0;
  return no_throw([&] {
    std::map<int, Registrant> users;
    struct EntryRow {
      const Registrant* user;
      int entry;
      int id;
      std::uint32_t at;
    };
    std::vector<EntryRow> rows;
    rows.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const int id = as_todo(all[i]).entry.as_int();
      auto it = users.find(id);
      if (it == users.end()) {
        Registrant r;
        UserRecord user;
        const int rc = user.load_by_id(id);
        r.failed = rc != 0 && rc != kMissing;
        r.named = rc == 0 && !user.name().is_empty();
        if (r.named) r.kana = user.kana().c_str();
        it = users.emplace(id, std::move(r)).first;
      }
      rows.push_back(EntryRow{&it->second, id, all[i]->id(), static_cast<std::uint32_t>(i)});
    }
    std::sort(rows.begin(), rows.end(), [](const EntryRow& a, const EntryRow& b) {
      if (a.entry != b.entry) {
        const Registrant& ra = *a.user;
        const Registrant& rb = *b.user;
        if (ra.failed != rb.failed) return ra.failed;
        if (ra.named != rb.named) return !ra.named;
        if (ra.kana != rb.kana) return ra.kana < rb.kana;
        return a.entry < b.entry;
      }
      return a.id < b.id;
    });
    place(rows);
    return 0;
  });
}

int TodoList::load(const char* owner_id, TodoRecord& prototype, const char* from_date, const char* to_date,
                   const char* importance, const char* completion, const char* sort_key, const char* order,
                   const char* keywords, const UserRecord& viewer) {
  ListStore store;
  clear_items();
  if (sort_key != nullptr) {
    if (int rc = sort_key_.set(sort_key); rc != 0) return rc;
  }
  if (order != nullptr) {
    if (int rc = order_.set(order); rc != 0) return rc;
  }
  set_prototype(nullptr);
  if (int rc = prototype.set_owner(owner_id); rc != 0) return rc;
  if (int rc = no_throw([&] {
        from_ = from_date != nullptr ? from_date : "";
        to_ = to_date != nullptr ? to_date : "";
        return 0;
      });
      rc != 0) {
    return rc;
  }
  std::unique_ptr<DataObject> copy = prototype.new_empty();
  std::unique_ptr<TodoRecord> scratch = prototype.clone();
  if (!copy || !scratch) return kNoMemory;
  const auto& fresh = static_cast<const TodoRecord&>(*copy);
  set_prototype(std::move(copy));

  TodoFilter filter;
  filter.importance = importance;
  filter.completion = completion;
  filter.keywords = keywords;
  filter.from = from_.c_str();
  filter.to = to_.c_str();
  filter.viewer_id = viewer.id();
  filter.any_registrant = any_registrant_;
  filter.owner_info = owner_info_filter_;
  // Records the filter rejects are passed over as they are read; items are
  // dropped as they are read, so that one left out never stays in memory,
  // and the ones kept get their registrant while they are at hand.
  std::optional<Probe> probe;
  if (int rc = no_throw([&] {
        probe.emplace(std::move(scratch), fresh, filter);
        return 0;
      });
      rc != 0) {
    return rc;
  }
  probe_ = &*probe;
  filter_ = &filter;
  viewer_ = &viewer;
  keep_failed_ = 0;
  std::vector<TodoSortRow> rows;
  row_fill_ = nullptr;
  if (row_order(sort_key_.c_str(), row_fill_) != nullptr) rows_ = &rows;
  // The store is this load's own: each record's parse goes once its item is read.
  set_release_records(true);
  int rc = store.load_list(*this);
  set_release_records(false);
  filter_ = nullptr;
  viewer_ = nullptr;
  rows_ = nullptr;
  probe_ = nullptr;
  if (rc == 0) rc = keep_failed_;
  if (rc != 0) return rc;
  auto& all = items();
  if (!all.empty()) {
    if (int rc = sort_items(sort_key_.c_str(), rows); rc != 0) return rc;
  }
  if (order_.compare("-1") == 0) std::reverse(all.begin(), all.end());
  return 0;
}

int todo_indicator_count(const UserRecord& user) {
  TodoList list;
  TodoRecord prototype;
  list.set_load_details(true);
  const int rc = list.load(user.id_text(), prototype, nullptr, nullptr, "0", "1", "edate", "1", nullptr, user);
  if (rc == kMissing) return 0;
  return rc == 0 ? list.count() : rc;
}

}  // namespace tlv
