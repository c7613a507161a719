#include "schedule/holiday_calendar.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "store/data_file.h"
#include "store/install_paths.h"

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
  return rc == -110 ? 0 : rc;
}

}  // namespace

// ---- HolidayList ------------------------------------------------------------------

HolidayList::HolidayList() { HolidayList::clear(); }

int HolidayList::set_field(const char* key, const char* text) {
  if (std::strcmp(key, "md") == 0) return md_.set(text);
  if (std::strcmp(key, "Name") == 0) return name_.set(text);
  return -70;
}

void HolidayList::clear() {
  md_.reset();
  name_.reset();
}

int HolidayList::path(std::string& out) const {
  out = "schedule/holiday/info";
  return 0;
}

int HolidayList::write_fields(DataFile& file) {
  if (md_.is_empty() || name_.is_empty()) return -10006;
  if (int rc = file.put_value("md", md_); rc != 0) return rc;
  return file.put_value("Name", name_);
}

int HolidayList::read_fields(DataFile& file) { return read_holiday(file); }

int HolidayList::read_holiday(DataFile& file) {
  if (int rc = file.get("md", md_); rc != 0) return rc;
  if (md_.is_empty()) {
    IntegerValue month;
    IntegerValue day;
    if (int rc = file.get("month", month); rc != 0) return rc;
    if (int rc = file.get("day", day); rc != 0) return rc;
    if (!month.is_empty() || !day.is_empty()) {
      char md[16];
      std::snprintf(md, sizeof md, "%02d%02d", month.as_int(), day.as_int());
      if (int rc = md_.set(md); rc != 0) return rc;
    }
  }
  if (int rc = file.get("Name", name_); rc != 0) return rc;
  if (name_.is_empty()) return file.get("name", name_);
  return 0;
}

std::unique_ptr<DataObject> HolidayList::new_item() { return new_empty(); }

std::unique_ptr<DataObject> HolidayList::new_empty() const {
  auto item = std::unique_ptr<HolidayList>(new (std::nothrow) HolidayList());
  if (item) item->set_load_details(load_details());
  return item;
}

int HolidayList::load_period(const char* from, const char* to) { return holiday_load_period(*this, from, to); }

// ---- YearHolidayList --------------------------------------------------------------

int YearHolidayList::path(std::string& out) const {
  if (year_.is_empty()) return -71;
  out = "schedule/holiday/" + std::string(year_.c_str());
  return 0;
}

int YearHolidayList::write_fields(DataFile& file) {
  if (md_.is_empty() || name_.is_empty()) return -10006;
  if (int rc = file.put_int("month", md_.month()); rc != 0) return rc;
  if (int rc = file.put_int("day", md_.day()); rc != 0) return rc;
  return file.put_value("Name", name_);
}

std::unique_ptr<DataObject> YearHolidayList::new_item() { return new_empty(); }

std::unique_ptr<DataObject> YearHolidayList::new_empty() const {
  auto item = std::unique_ptr<YearHolidayList>(new (std::nothrow) YearHolidayList());
  if (item) item->set_load_details(load_details());
  return item;
}

int YearHolidayList::load_years(const char* from, const char* to) {
  if (from == nullptr || from[0] == '\0') return -99;
  clear_items();
  if (int rc = year_.set(first_four(from).c_str()); rc != 0) return rc;
  const int start_year = year_.as_int();
  int end_year = start_year;
  if (to != nullptr && to[0] != '\0') {
    YearValue end;
    if (int rc = end.set(first_four(to).c_str()); rc != 0) return rc;
    end_year = end.as_int();
  }
  // With two whole dates only the days of the period count; a year alone
  // (or no end) means whole years.
  const int first_day = full_date(from);
  const int last_day = full_date(to);
  const bool by_day = first_day > 0 && last_day > 0;

  for (int y = start_year; y <= end_year; ++y) {
    YearHolidayList year_list;
    if (int rc = year_list.year().set_int(y); rc != 0) return rc;
    if (int rc = load_list_or_empty(year_list); rc != 0) return rc;
    for (auto& item : year_list.items()) {
      auto* holiday = static_cast<YearHolidayList*>(item.get());
      const int day = y * 10000 + holiday->md().as_int();
      if (by_day && (day < first_day || day > last_day)) continue;
      holiday->year().set_int(y);
      try {
        items().push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        return -10;
      }
    }
  }
  year_.set_int(start_year);
  return 0;
}

int year_holidays_load(YearHolidayList& list, const char* from, const char* to) { return list.load_years(from, to); }

int holiday_load_period(HolidayList& list, const char* from, const char* to) {
  list.clear_items();
  YearHolidayList years;
  if (int rc = years.load_years(from, to); rc != 0) return rc;
  HolidayList definitions;
  if (int rc = load_list_or_empty(definitions); rc != 0) return rc;

  auto add = [&list](const HolidayList& h, int year, bool recurring) {
    std::unique_ptr<HolidayList> item = merged_item(h, year, recurring);
    if (!item) return -10;
    try {
      list.items().push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      return -10;
    }
    return 0;
  };
  // Recurring holidays go in before each year holiday they precede; a year
  // holiday earlier than the one before starts a new year.
  int prev = 0;
  int year = years.year().as_int();
  for (const auto& y_item : years.items()) {
    const auto& y = static_cast<const HolidayList&>(*y_item);
    const int md = y.md().as_int();
    if (md < prev) prev = 0;
    year = y.year().as_int();
    for (const auto& d_item : definitions.items()) {
      const auto& d = static_cast<const HolidayList&>(*d_item);
      const int dmd = d.md().as_int();
      if (prev < dmd && dmd <= md) {
        if (int rc = add(d, year, true); rc != 0) return rc;
      }
    }
    prev = md;
    if (int rc = add(y, year, false); rc != 0) return rc;
  }
  for (const auto& d_item : definitions.items()) {
    const auto& d = static_cast<const HolidayList&>(*d_item);
    if (d.md().as_int() > prev) {
      if (int rc = add(d, year, true); rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace tlv
