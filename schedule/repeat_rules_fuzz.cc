// Fuzzes an entry's fields as a posted form or a stored record sets them,
// and the repeat engine over the entry they make. Input: lines "key=value"
// set on the first entry, a line "--" moves on to the second, "range=FROM
// TO" names the dates asked for, "weekdays=0101000" gives the engine an
// entry's weekday flags, "unit=N" attaches settings with that time
// unit. Besides no crash:
// - an entry that writes reads back with the same rule, dates and times,
//   and what is read back writes the same bytes again;
// - the occurrences listed for a range lie in it, in order, and are exactly
//   the days of it on which the entry occurs; the first one is the next
//   occurrence from the range's start, and there is one exactly when the
//   entry occurs in the range;
// - a range in which the entry occurs qualifies by its span as well;
// - a rule code made from the fields is one the engine knows;
// - the double-booking answer does not depend on which entry asks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/calendar_settings.h"
#include "schedule/repeat_rules.h"
#include "schedule/schedule_entry_fields.h"
#include "schedule/schedule_occurrences.h"
#include "store/data_file.h"
#include "store/data_format.h"

namespace {

// A range's length is bounded: every day of it is tested alone.
constexpr int kMaxRangeDays = 800;

struct Input {
  std::vector<std::pair<std::string, std::string>> fields[2];
  std::string weekdays[2];  // flags of the weekday-set rule, Monday first
  int from = 0;
  int to = 0;
  std::string unit;
};

int leading_int(std::string_view s, std::size_t& at) {
  long long n = 0;
  std::size_t digits = 0;
  while (at < s.size() && s[at] == ' ') ++at;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 9; ++at, ++digits) n = n * 10 + (s[at] - '0');
  return static_cast<int>(n);
}

Input parse_input(std::string_view text) {
  Input in;
  int which = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line == "--") {
      which = 1;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "range") {
      std::size_t at = 0;
      in.from = leading_int(value, at);
      in.to = leading_int(value, at);
    } else if (key == "weekdays") {
      in.weekdays[which] = std::string(value);
    } else if (key == "unit") {
      in.unit = std::string(value);
    } else {
      in.fields[which].emplace_back(key, value);
    }
  }
  return in;
}

// Attachments are listed under a directory that does not exist: the
// entry's own fields are what is fuzzed.
class FuzzEntry : public tlv::ScheduleEntryFields {
 public:
  int attachment_dir(std::string& out) const override {
    out = "/nonexistent/tlv-fuzz-attachments";
    return 0;
  }
};

// Participants and their copies are kept only as parallel lists (a reader
// drops lists that are not); the fields' setters take each alone.
void drop_unpaired_lists(tlv::ScheduleEntryFields& e) {
  for (auto [ids, copies] : {std::pair{&e.otherto, &e.otherscheduleid}, {&e.gids, &e.gsids}, {&e.pids, &e.psids}}) {
    if (ids->count() == copies->count()) continue;
    ids->clear();
    copies->clear();
  }
}

bool valid_date(int date) { return date >= tlv::kFirstEngineDate && tlv::sched_date_roll(date) == date; }

int next_day(int date) { return tlv::sched_date_roll(date + 1); }

// The record's bytes as the entry writes it, or empty when it refuses.
std::string written(tlv::ScheduleEntryFields& entry) {
  tlv::DataFile file;
  if (file.add_record("1") != 0) std::abort();
  if (entry.write_fields(file) != 0) return {};
  std::string out;
  if (tlv::format_record(out, *file.current()) != 0) std::abort();
  return out;
}

// The line of the key, or the block of the list, in a written record.
std::string_view written_part(std::string_view record, std::string_view key, bool list) {
  const std::string head = (list ? "\nobject " : "\n") + std::string(key) + (list ? "" : "=");
  const std::size_t at = record.find(head);
  if (at == std::string_view::npos) return {};
  const std::size_t end = record.find(list ? "\nend" : "\n", at + 1);
  return record.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// What the entry writes when read back from its record.
std::string read_back(const std::string& record, const tlv::ScheduleEntryFields& entry,
                      tlv::CalendarSettings* settings) {
  tlv::DataFile file;
  if (tlv::read_data_text(file, record) != 0 || file.current() == nullptr) std::abort();
  FuzzEntry again;
  again.with_memo = true;
  again.settings = settings;
  again.today = entry.today;
  if (again.read_fields(file) != 0) std::abort();
  return written(again);
}

// Whether a field other than "lank" (always written empty) is "key=".
bool has_value_written_empty(std::string_view record) {
  for (std::size_t at = record.find("=\r\n"); at != std::string_view::npos; at = record.find("=\r\n", at + 1)) {
    const std::size_t start = record.rfind('\n', at) + 1;  // a record's first line is its "object" line
    if (record.substr(start, at - start) != "lank") return true;
  }
  return false;
}

// What is written reads back with the same rule, dates and times, and once
// read (a missing key takes its default) it writes the same bytes again.
void check_reads_back(tlv::ScheduleEntryFields& entry, tlv::CalendarSettings* settings) {
  const std::string first = written(entry);
  if (first.empty()) return;
  const std::string second = read_back(first, entry, settings);
  for (const char* key : {"startdate", "enddate", "starttime", "endtime", "repeat", "everyweek", "everyweekday",
                          "everymonth", "repeatlimit", "intervalkind", "interval"}) {
    if (written_part(first, key, false) != written_part(second, key, false)) std::abort();
  }
  for (const char* list : {"dates", "deldates"}) {
    if (written_part(first, list, true) != written_part(second, list, true)) std::abort();
  }
  // A value of CRs alone is written empty ("key="), as the writer leaves
  // every CR out; read back it is empty and so left out of the next write,
  // after which the key reads as its default. Those bytes settle one round
  // later.
  const std::string settled = has_value_written_empty(first) ? read_back(second, entry, settings) : second;
  if (read_back(settled, entry, settings) != settled) std::abort();
}

void check_occurrences(const tlv::EntrySummary& s, int from, int to) {
  std::vector<int> out;
  if (tlv::sched_occurrences(s, from, to, out) != 0) return;
  std::size_t at = 0;
  int days = 0;
  for (int d = from; d != -1 && d <= to && days < kMaxRangeDays; d = next_day(d), ++days) {
    const bool listed = at < out.size() && out[at] == d;
    if (listed != tlv::sched_summary_occurs_on(s, d)) std::abort();
    if (listed) {
      // Exclusions belong to repeating entries; a one-off spans its days.
      if (s.rule != tlv::kRuleOneOff && tlv::sched_date_excluded(d, s.excluded) != 0) std::abort();
      ++at;
    }
  }
  if (at != out.size()) std::abort();  // out of range, out of order or repeated
  if (tlv::sched_occurs_between(s, from, to) != !out.empty()) std::abort();
  const int next = tlv::sched_next_occurrence(s, from);
  if (!out.empty() ? next != out.front() : (next != 0 && next <= to)) std::abort();
}

// The range asked for: the input's, else the two months from the start.
void pick_range(const Input& in, const tlv::EntrySummary& s, int& from, int& to) {
  from = in.from;
  to = in.to;
  if (valid_date(from) && valid_date(to) && from <= to) return;
  from = valid_date(s.start) ? s.start : 20240101;
  to = from;
  for (int i = 0; i < 62 && next_day(to) != -1; ++i) to = next_day(to);
}

bool range_is_short(int from, int to) {
  int days = 0;
  for (int d = from; d != -1 && d < to; d = next_day(d)) {
    if (++days >= kMaxRangeDays) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const Input in = parse_input(std::string_view(reinterpret_cast<const char*>(data), size));

  tlv::CalendarSettings settings;
  const bool with_settings = !in.unit.empty() && settings.set_field("unit", in.unit.c_str()) == 0;
  FuzzEntry entries[2];
  tlv::EntrySummary summaries[2];
  bool summarised[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    tlv::ScheduleEntryFields& e = entries[i];
    e.today = "20240101";
    e.with_memo = true;
    if (with_settings) e.settings = &settings;
    for (const auto& [key, value] : in.fields[i]) e.set_field(key.c_str(), value.c_str());
    drop_unpaired_lists(e);
    e.check_repeat();
    e.validate();
    const int rule = tlv::sched_rule_code(e.repeat.as_int(), e.everyweek.as_int(), e.everyweekday.as_int(),
                                          e.everymonth.as_int(), e.intervalkind.c_str());
    if (rule != -1 && !tlv::sched_rule_is_known(rule)) std::abort();
    check_reads_back(e, with_settings ? &settings : nullptr);
    summarised[i] = e.make_summary(summaries[i]) == 0;
    // The record keeps no weekday flags; the engine takes them all the same.
    for (std::size_t d = 0; d < 7 && d < in.weekdays[i].size(); ++d) summaries[i].weekdays[d] = in.weekdays[i][d] == '1';
  }

  if (summarised[0]) {
    int from = 0;
    int to = 0;
    pick_range(in, summaries[0], from, to);
    if (range_is_short(from, to)) check_occurrences(summaries[0], from, to);
    // A range that has an occurrence qualifies by the entry's span too.
    if (tlv::sched_occurs_in_range(entries[0], from, to, true) &&
        !tlv::sched_occurs_in_range(entries[0], from, to, false)) {
      std::abort();
    }
  }
  if (summarised[0] && summarised[1]) {
    tlv::EntrySummary a = summaries[0], b = summaries[1];
    tlv::EntrySummary b2 = summaries[1], a2 = summaries[0];
    if (tlv::sched_summaries_overlap(a, b) != tlv::sched_summaries_overlap(b2, a2)) std::abort();
  }
  return 0;
}
