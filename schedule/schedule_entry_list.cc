#include "schedule/schedule_entry_list.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "records/access_rights.h"
#include "records/user_record.h"
#include "store/codes.h"
#include "schedule/schedule_occurrences.h"
#include "store/data_file.h"
#include "store/dates.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr int kFirstDate = 19980101;

bool has_keyword(const ScheduleEntry& e, const std::vector<std::string>& keywords) {
  for (const std::string& word : keywords) {
    for (const FieldValue* text : {static_cast<const FieldValue*>(&e.event), static_cast<const FieldValue*>(&e.detail),
                                   static_cast<const FieldValue*>(&e.memo)}) {
      if (sjis_find(text->c_str(), word) != std::string_view::npos) return true;
    }
  }
  return false;
}

int date_or(const char* text, int fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  DateValue d;
  if (d.set(text) != 0 || d.is_empty()) return fallback;
  return d.as_int();
}

}  // namespace

// An entry of the prototype's class with the fields its occurrence rests on
// as a new entry reading the record would hold them: the approval state and
// the span first, which tell a range's answer for all but entries of
// explicit dates, and the rest of the repeat rule and its lists only where
// they are asked.
struct ScheduleEntryList::Probe {
  static constexpr std::string_view kSpanKeys[] = {"approvsts", "startdate", "enddate", "repeat", "repeatlimit"};
  static constexpr std::string_view kRuleKeys[] = {"starttime",  "endtime",      "everyweek", "everyweekday",
                                                   "everymonth", "intervalkind", "interval"};

  Probe(std::unique_ptr<ScheduleEntry> scratch, const ScheduleEntry& fresh)
      : entry(std::move(scratch)),
        span(kSpanKeys, span_values(*entry), span_values(fresh)),
        rule(kRuleKeys, rule_values(*entry), rule_values(fresh)),
        fresh_start(fresh.startdate),
        fresh_end(fresh.enddate) {
    one_off = std::string_view(fresh.approvsts.c_str()) != "2" && !repeat_kind_is_known(fresh.repeat.kind());
    start_readings.used.fill(0);
    end_readings.used.fill(0);
  }

  // The span of a record whose texts name no approval state and no repeat,
  // while a new entry is a one-off that stays: the dates as the entry's
  // would read, through `out`; false when a text is not of eight bytes.
  bool one_off_span(std::string_view start_text, std::string_view end_text, int& start, int& end) {
    if (!one_off || start_text.size() != 8 || (end_text.data() != nullptr && end_text.size() != 8)) return false;
    const DateReading s = reading(start_readings, fresh_start, start_text);
    start = s.value;
    const DateReading e = end_text.data() != nullptr ? reading(end_readings, fresh_end, end_text)
                                                     : DateReading{fresh_end.as_int(), fresh_end.is_empty()};
    end = e.empty ? start : e.value;
    return true;
  }

  // The values of those keys, the probe's own or a new entry's.
  template <class Entry, class Value = std::conditional_t<std::is_const_v<Entry>, const FieldValue, FieldValue>>
  static std::array<Value*, std::size(kSpanKeys)> span_values(Entry& e) {
    return {&e.approvsts, &e.startdate, &e.enddate, &e.repeat, &e.repeatlimit};
  }
  template <class Entry, class Value = std::conditional_t<std::is_const_v<Entry>, const FieldValue, FieldValue>>
  static std::array<Value*, std::size(kRuleKeys)> rule_values(Entry& e) {
    return {&e.starttime, &e.endtime, &e.everyweek, &e.everyweekday, &e.everymonth, &e.intervalkind, &e.interval};
  }

  // The rest of the rule and the lists, as read_fields reads them.
  bool read_rule(DataFile& file) {
    rule.read(file);
    return entry->dates.read_sub_object_items(file, "dates") == 0 &&
           entry->deldates.read_sub_object_items(file, "deldates") == 0;
  }

  std::unique_ptr<ScheduleEntry> entry;
  FieldProbe span;
  FieldProbe rule;

 private:
  // What a new entry's date makes of an eight-byte text, kept per text in
  // a slot of its own by a hash of the bytes (a later text of the same slot
  // takes it): its integer reading, and whether it is empty.
  struct DateReading {
    int value = 0;
    bool empty = true;
  };
  // A slot is read only once its bit in `used` is set: the slots are left
  // unwritten until then, so that a load of a few records does not pay for
  // clearing them all.
  struct Slot {
    std::uint64_t text;
    int value;
    bool empty;
  };
  static constexpr int kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Readings {
    std::array<Slot, kSlots> slots;
    std::array<std::uint64_t, kSlots / 64> used;
  };

  static DateReading reading(Readings& kept, const DateValue& fresh, std::string_view text) {
    std::uint64_t key = 0;
    std::memcpy(&key, text.data(), 8);
    // The last four bytes (a date's month and day) folded into the first
    // four, so that the product's top bits mix them all.
    const std::uint64_t folded = key ^ key >> 32;
    const std::size_t at = static_cast<std::size_t>((folded * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    Slot& slot = kept.slots[at];
    std::uint64_t& used = kept.used[at / 64];
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((used & bit) != 0 && slot.text == key) return {slot.value, slot.empty};
    const DateReading found = first_reading(fresh, text);
    slot = {key, found.value, found.empty};
    used |= bit;
    return found;
  }

  // Eight digits forming a date are stored as they stand; any other text
  // is what the date's setter makes of it.
  static DateReading first_reading(const DateValue& fresh, std::string_view text) {
    char ended[9];
    std::memcpy(ended, text.data(), 8);
    ended[8] = '\0';
    // date_check takes eight digits alone.
    if (date_check(ended) == 0) return {int_reading(std::string_view(ended, 8)), false};
    DateValue date(fresh);
    date.set(ended);
    return {date.as_int(), date.is_empty()};
  }

  const DateValue& fresh_start;
  const DateValue& fresh_end;
  Readings start_readings;
  Readings end_readings;
  bool one_off = false;
};

ScheduleEntryList::ScheduleEntryList() { set_load_details(false); }

std::span<const std::string_view> ScheduleEntryList::peek_keys() const {
  // A day, and exact occurrences, ask the rule and its lists too.
  if (probe_ == nullptr || one_day_ || exact) return {};
  return Probe::kSpanKeys;
}

Peeked ScheduleEntryList::peek_record(std::span<const std::string_view> texts) {
  if (probe_ == nullptr || one_day_ || exact || texts.size() != std::size(Probe::kSpanKeys)) return Peeked::Ask;
  ScheduleEntry& e = *probe_->entry;
  try {
    // Texts: approvsts, startdate, enddate, repeat, repeatlimit. Most
    // records are one-offs that wait for no approval: their dates tell.
    int start = 0;
    int end = 0;
    if (texts[0].data() == nullptr && texts[3].data() == nullptr &&
        probe_->one_off_span(texts[1], texts[2], start, end)) {
      // sched_occurs_in_range of a one-off
      const bool all = from_ == kFirstDate && to_ == kLastEngineDate;
      return all || (from_ <= end && start <= to_) ? Peeked::Keep : Peeked::Skip;
    }
    probe_->span.read(texts);
  } catch (const std::bad_alloc&) {
    return Peeked::Ask;
  }
  // As skip_record: entries of explicit dates ask their lists.
  if (std::string_view(e.approvsts.c_str()) == "2") return Peeked::Skip;
  if (e.repeat.kind() == RepeatKind::Dates) return Peeked::Ask;
  return occurs(e) ? Peeked::Keep : Peeked::Skip;
}

bool ScheduleEntryList::occurs(const ScheduleEntry& e) const {
  return one_day_ ? sched_occurs_on(e, from_, date_weekday(from_ / 10000, from_ / 100 % 100, from_ % 100))
                  : sched_occurs_in_range(e, from_, to_, exact);
}

bool ScheduleEntryList::skip_record(DataFile& file) {
  if (probe_ == nullptr) return false;
  ScheduleEntry& e = *probe_->entry;
  try {
    probe_->span.read(file);
    if (std::string_view(e.approvsts.c_str()) == "2") return true;
    // A range without exact occurrences asks the span alone, but of
    // entries of explicit dates (sched_occurs_in_range).
    const bool span_tells = !one_day_ && !exact && e.repeat.kind() != RepeatKind::Dates;
    if (!span_tells && !probe_->read_rule(file)) return false;  // the entry is made and filtered as read
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !occurs(e);
}

std::unique_ptr<DataObject> ScheduleEntryList::new_item() {
  std::unique_ptr<DataObject> item = NumberedRecordList::new_item();
  if (filter_ == nullptr || filter_->keywords.empty()) return item;
  if (auto* e = dynamic_cast<ScheduleEntry*>(item.get()); e != nullptr) e->with_memo = true;
  return item;
}

int ScheduleEntryList::path(std::string& out) const {
  if (prototype() == nullptr) return kNoOwner;
  return prototype()->path(out);
}

ScheduleEntry* ScheduleEntryList::entry(int index) const { return as_entry(item(index)); }

ScheduleEntry* ScheduleEntryList::as_entry(DataObject* item) const {
  if (item == nullptr) return nullptr;
  // An item of the load's prototype's class (a ScheduleEntry) needs no search
  // of the class tree, which costs as much as reading a field.
  if (entry_class_ != nullptr && typeid(*item) == *entry_class_) return static_cast<ScheduleEntry*>(item);
  return dynamic_cast<ScheduleEntry*>(item);
}

bool ScheduleEntryList::drop_item(DataObject& item) {
  ScheduleEntry* e = as_entry(&item);
  if (e == nullptr) return true;
  if (field_text_is_2(e->approvsts)) return true;
  if (filter_ == nullptr) return false;
  const int miss = !filter_->keywords.empty() && !has_keyword(*e, filter_->keywords) ? 1 : 0;
  return !filter_->keep(*e, miss);
}

int ScheduleEntryList::prepare_sort(DataFile& file) {
  if (int rc = file.add_sort_key("startdate", "1"); rc != 0) return rc;
  return file.add_sort_key("starttime", "1");
}

int ScheduleEntryList::prepare_open(DataFile& file) {
  if (filter_ == nullptr) return 0;
  for (const auto& [key, value] : {std::pair<const char*, const FieldValue*>{"rankflg", &filter_->rankflg},
                                   {"reserve", &filter_->reserve},
                                   {"flag", &filter_->flag}}) {
    if (value->is_empty()) continue;
    if (int rc = file.add_condition(key, value->c_str()); rc != 0) return rc;
  }
  return 0;
}

int ScheduleEntryList::load_entries(const Load& load) {
  clear_items();
  set_prototype(nullptr);
  entry_class_ = nullptr;
  filter_ = nullptr;
  std::unique_ptr<ScheduleEntry> proto = load.prototype.new_empty_entry();
  std::unique_ptr<ScheduleEntry> scratch = load.prototype.new_empty_entry();
  if (!proto || !scratch) return kNoMemory;
  if (int rc = proto->set_owner(load.owner); rc != 0) return rc;
  const ScheduleEntry& fresh = *proto;
  entry_class_ = &typeid(fresh);
  set_prototype(std::move(proto));
  const int from = date_or(load.from, kFirstDate);
  const int to = date_or(load.to, kLastEngineDate);
  from_ = from;
  to_ = to;
  one_day_ = load.one_day;
  // Records whose entries would not stay are passed over as they are read.
  // On the heap: an optional's room would be cleared first, all of the
  // probe's date slots with it.
  std::unique_ptr<Probe> probe;
  if (int rc = no_throw([&] {
        probe = std::make_unique<Probe>(std::move(scratch), fresh);
        return 0;
      });
      rc != 0) {
    return rc;
  }
  probe_ = probe.get();
  filter_ = load.filter;
  ListStore store;
  int rc = store.load_list(*this);
  (void)store.close_all_files();  // read only: nothing to commit
  filter_ = nullptr;
  probe_ = nullptr;
  if (rc != 0) {
    clear_items();
    return rc;
  }
  const int owner_number = int_reading(load.owner);
  const UserRecord* viewer = load.viewer;
  const char* viewer_id = viewer != nullptr ? viewer->id_text() : "";
  auto& all = items();
  std::vector<std::unique_ptr<DataObject>> kept;
  for (auto& item : all) {
    ScheduleEntry* e = as_entry(item.get());
    bool keep = e != nullptr;
    if (keep && load.rights != nullptr) {
      keep = load.rights->allows(owner_number, e->entry.as_int(), 1, viewer_id, viewer);
    }
    if (keep) keep = occurs(*e);
    if (keep) {
      kept.push_back(std::move(item));
    } else {
      free_item(std::move(item));
    }
  }
  all = std::move(kept);
  return 0;
}

int ScheduleEntryList::load_range(const char* owner, const ScheduleEntry& prototype, const char* from,
                                  const char* to, const UserRecord* viewer, AccessRights* rights,
                                  ScheduleSearchFilter* filter) {
  return load_entries({.owner = owner, .prototype = prototype, .from = from, .to = to, .viewer = viewer,
                       .rights = rights, .filter = filter});
}

int ScheduleEntryList::load_day(const char* owner, const ScheduleEntry& prototype, const char* date,
                                const UserRecord* viewer, AccessRights* rights) {
  return load_entries({.owner = owner, .prototype = prototype, .from = date, .to = date, .one_day = true,
                       .viewer = viewer, .rights = rights});
}

int ScheduleEntryList::add_or_replace(std::unique_ptr<ScheduleEntry> e) {
  if (!e) return kMissingArgument;
  for (auto& item : items()) {
    if (item && item->id() == e->id()) {
      free_item(std::move(item));
      item = std::move(e);
      return 0;
    }
  }
  try {
    items().push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int ScheduleEntryList::replace(int id, std::unique_ptr<ScheduleEntry> e) {
  if (!e) return kMissingArgument;
  for (auto& item : items()) {
    if (item && item->id() == id) {
      free_item(std::move(item));
      item = std::move(e);
      return 0;
    }
  }
  return kMissing;
}

void ScheduleEntryList::remove(int id) {
  for (int i = 0; i < count(); ++i) {
    if (item(i) != nullptr && item(i)->id() == id) {
      remove_at(i);
      return;
    }
  }
}

void ScheduleEntryList::remove_at(int index) {
  if (index < 0 || index >= count()) return;
  auto& all = items();
  free_item(std::move(all[static_cast<std::size_t>(index)]));
  all.erase(all.begin() + index);
}

}  // namespace tlv
