#include "schedule/holiday_calendar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/trace_log.h"

namespace tlv {

namespace {

// A whole date YYYYMMDD at the start of a text, as a number; -1 otherwise.
int full_date(const char* text) {
  if (text == nullptr || std::strlen(text) < 8) return -1;
  int n = 0;
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

std::string first_four(const char* text) { return std::string(text, strnlen(text, 4)); }

// The years a period covers and, with two whole dates, its first and last day.
struct Period {
  int first_year = 0;
  int last_year = 0;
  int first_day = 0;  // 0: whole years
  int last_day = 0;

  bool holds(int year, int md) const {
    const int day = year * 10000 + md;
    return first_day == 0 || (day >= first_day && day <= last_day);
  }
};

int period_of(const char* from, const char* to, Period& out) {
  if (from == nullptr || from[0] == '\0') return kMissingArgument;
  YearValue year;
  if (int rc = year.set(first_four(from).c_str()); rc != 0) return rc;
  out.first_year = year.as_int();
  out.last_year = out.first_year;
  if (to != nullptr && to[0] != '\0') {
    if (int rc = year.set(first_four(to).c_str()); rc != 0) return rc;
    out.last_year = year.as_int();
  }
  // A year alone (or no end) means whole years.
  const int first_day = full_date(from);
  const int last_day = full_date(to);
  if (first_day > 0 && last_day > 0) {
    out.first_day = first_day;
    out.last_day = last_day;
  }
  return 0;
}

// A copy of one holiday as an item of a merged period list.
std::unique_ptr<HolidayList> merged_item(const HolidayList& from, int year, bool recurring) {
  std::unique_ptr<HolidayList> item(new (std::nothrow) HolidayList());
  if (!item) return nullptr;
  if (item->set_id(from.id()) != 0 || item->md().set(from.md().c_str()) != 0 ||
      item->name().assign(from.name().c_str(), std::strlen(from.name().c_str())) != 0)
    return nullptr;
  if (year > 0) item->year().set_int(year);
  item->set_recurring(recurring);
  return item;
}

// Loads a list's own file; a missing file leaves it empty.
int load_list_or_empty(NumberedRecordList& list) {
  ListStore store;
  int rc = store.load_list(list);
  return rc == kMissing ? 0 : rc;
}

}  // namespace

// ---- HolidayList ------------------------------------------------------------------

HolidayList::HolidayList() { HolidayList::clear(); }

// The keys are taken with their case only. A record must hold both. Older
// records hold the day as "month" and "day", or the name as "name"; the
// first refused value ends the read.
struct HolidayList::Fields {
  using H = HolidayList;
  static int require_both(H& h, DataFile&) { return h.md_.is_empty() || h.name_.is_empty() ? kRequiredEmpty : 0; }
  static int read_month_and_day(H& h, DataFile& file) {
    if (!h.md_.is_empty()) return 0;
    IntegerValue month;
    IntegerValue day;
    if (int rc = file.get("month", month); rc != 0) return rc;
    if (int rc = file.get("day", day); rc != 0) return rc;
    if (month.is_empty() && day.is_empty()) return 0;
    char md[16];
    std::snprintf(md, sizeof md, "%02d%02d", month.as_int(), day.as_int());
    return h.md_.set(md);
  }
  static int read_lower_case_name(H& h, DataFile& file) { return h.name_.is_empty() ? file.get("name", h.name_) : 0; }

  static constexpr FieldSpec<H> kSpecs[] = {
      part<H>({.write = require_both}),
      field<&H::md_>("md").case_sensitive(),
      part<H>({.read = read_month_and_day}),
      field<&H::name_>("Name").case_sensitive(),
      part<H>({.read = read_lower_case_name}),
  };
};

int HolidayList::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void HolidayList::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int HolidayList::path(std::string& out) const {
  out = "schedule/holiday/info";
  return 0;
}

int HolidayList::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int HolidayList::read_fields(DataFile& file) {
  unreadable_ = false;
  const int rc = read_holiday(file);
  if (rc == 0 || rc == kNoMemory || !list_item_) return rc;
  // One hand-edited record (month 13, day 40) must not take the whole
  // year's holidays with it: the record is dropped as the list keeps items.
  unreadable_ = true;
  trace_log("holiday record %d of %s passed over: %d\n", id(), file.data_path().c_str(), rc);
  return 0;
}

int HolidayList::read_holiday(DataFile& file) { return FieldTable<Fields::kSpecs>::read_checked(*this, file); }

bool HolidayList::drop_item(DataObject& item) {
  const auto* holiday = dynamic_cast<const HolidayList*>(&item);
  return holiday != nullptr && holiday->unreadable_;
}

std::unique_ptr<DataObject> HolidayList::new_item() {
  std::unique_ptr<DataObject> item = new_empty();
  if (item) static_cast<HolidayList&>(*item).list_item_ = true;
  return item;
}

std::unique_ptr<DataObject> HolidayList::new_empty() const {
  auto item = std::unique_ptr<HolidayList>(new (std::nothrow) HolidayList());
  if (item) item->set_load_details(load_details());
  return item;
}

int HolidayList::load_period(const char* from, const char* to) { return holiday_load_period(*this, from, to); }

// ---- YearHolidayList --------------------------------------------------------------

int YearHolidayList::path(std::string& out) const {
  if (year_.is_empty()) return kNoOwner;
  out = "schedule/holiday/" + std::string(year_.c_str());
  return 0;
}

int YearHolidayList::write_fields(DataFile& file) {
  if (md_.is_empty() || name_.is_empty()) return kRequiredEmpty;
  if (int rc = file.put_int("month", md_.month()); rc != 0) return rc;
  if (int rc = file.put_int("day", md_.day()); rc != 0) return rc;
  return file.put_value("Name", name_);
}

std::unique_ptr<DataObject> YearHolidayList::new_item() { return HolidayList::new_item(); }

std::unique_ptr<DataObject> YearHolidayList::new_empty() const {
  auto item = std::unique_ptr<YearHolidayList>(new (std::nothrow) YearHolidayList());
  if (item) item->set_load_details(load_details());
  return item;
}

int YearHolidayList::load_years(const char* from, const char* to) {
  if (from == nullptr || from[0] == '\0') return kMissingArgument;
  clear_items();
  Period period;
  if (int rc = period_of(from, to, period); rc != 0) return rc;
  for (int y = period.first_year; y <= period.last_year; ++y) {
    YearHolidayList year_list;
    if (int rc = year_list.year().set_int(y); rc != 0) return rc;
    if (int rc = load_list_or_empty(year_list); rc != 0) return rc;
    for (auto& item : year_list.items()) {
      auto* holiday = static_cast<YearHolidayList*>(item.get());
      if (!period.holds(y, holiday->md().as_int())) continue;
      holiday->year().set_int(y);
      try {
        items().push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        return kNoMemory;
      }
    }
  }
  year_.set_int(period.first_year);
  return 0;
}

int year_holidays_load(YearHolidayList& list, const char* from, const char* to) { return list.load_years(from, to); }

namespace {

// Appends one holiday to a merged period list.
int add_merged(HolidayList& list, const HolidayList& h, int year, bool recurring) {
  std::unique_ptr<HolidayList> item = merged_item(h, year, recurring);
  if (!item) return kNoMemory;
  try {
    list.items().push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

// A span of one year's days, MMDD past `prev` up to and including `last`:
// the room before a year holiday, or after the last one.
struct DaysBetween {
  int year;
  int prev;
  int last;
};

// The recurring holidays of those days that the period holds.
int add_recurring(HolidayList& list, const HolidayList& definitions, const Period& period, const DaysBetween& days) {
  for (const auto& d_item : definitions.items()) {
    const auto& d = static_cast<const HolidayList&>(*d_item);
    const int md = d.md().as_int();
    if (days.prev < md && md <= days.last && period.holds(days.year, md)) {
      if (int rc = add_merged(list, d, days.year, true); rc != 0) return rc;
    }
  }
  return 0;
}

// One year of the period: each recurring holiday goes in before the first
// year holiday it does not follow, the rest after the last.
int merge_year(HolidayList& list, const YearHolidayList& years, const HolidayList& definitions, const Period& period,
               int year) {
  int prev = 0;
  for (const auto& y_item : years.items()) {
    const auto& y = static_cast<const HolidayList&>(*y_item);
    if (y.year().as_int() != year) continue;
    const int md = y.md().as_int();
    if (int rc = add_recurring(list, definitions, period, {.year = year, .prev = prev, .last = md}); rc != 0) {
      return rc;
    }
    prev = std::max(prev, md);
    if (int rc = add_merged(list, y, year, false); rc != 0) return rc;
  }
  return add_recurring(list, definitions, period, {.year = year, .prev = prev, .last = 9999});
}

}  // namespace

int holiday_load_period(HolidayList& list, const char* from, const char* to) {
  list.clear_items();
  YearHolidayList years;
  if (int rc = years.load_years(from, to); rc != 0) return rc;
  Period period;
  if (int rc = period_of(from, to, period); rc != 0) return rc;
  HolidayList definitions;
  if (int rc = load_list_or_empty(definitions); rc != 0) return rc;
  // Each year the period covers gets its own recurring holidays, those of a
  // period across a new year included.
  for (int year = period.first_year; year <= period.last_year; ++year) {
    if (int rc = merge_year(list, years, definitions, period, year); rc != 0) return rc;
  }
  return 0;
}

}  // namespace tlv
