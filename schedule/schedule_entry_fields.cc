#include "schedule/schedule_entry_fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/calendar_settings.h"
#include "schedule/id_lists.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/dates.h"
#include "store/field_table.h"
#include "store/sjis.h"

namespace tlv {

namespace {


// A date posted for a date list: any form a date field takes.
int add_date(IdList& list, const char* text) {
  DateValue date;
  if (int rc = date.set(text); rc != 0) return rc;
  if (date.is_empty()) return 0;
  return list.add_id(date.as_int(), false);
}

// An id posted for an id list: an integer.
int add_list_id(IdList& list, const char* text, bool allow_duplicates) {
  IdValue id;
  if (int rc = id.set(text); rc != 0) return rc;
  if (id.is_empty()) return 0;
  return list.add_id(id.as_int(), allow_duplicates);
}

bool icon_allowed(int icon) { return icon == 0 || (icon >= 1 && icon <= 38 && (icon < 23 || icon > 25)); }

int time_or_missing(const FieldValue& t) { return t.is_empty() ? -1 : t.as_int(); }

// Digits as "%d" writes a number of up to nine of them: no sign, no
// leading zero but in "0" itself.
bool is_plain_number(const char* text) {
  if (text == nullptr || text[0] < '0' || text[0] > '9' || (text[0] == '0' && text[1] != '\0')) return false;
  std::size_t n = 1;
  while (text[n] >= '0' && text[n] <= '9') ++n;
  return text[n] == '\0' && n <= 9;
}

using EntryT = ScheduleEntryFields;

bool full_read(const EntryT& e) { return !e.summary_only; }
bool detailed_read(const EntryT& e) { return !e.summary_only && e.load_details(); }

template <auto List>
int add_date_to(EntryT& e, const char* text) {
  return add_date(e.*List, text);
}
template <auto List, bool Duplicates>
int add_id_to(EntryT& e, const char* text) {
  return add_list_id(e.*List, text, Duplicates);
}
// A list of dates, posted in any form a date field takes.
template <auto List>
constexpr FieldSpec<EntryT> dated_list(std::string_view key) {
  return id_list<List>(key, false).set_by(add_date_to<List>);
}
// A participant list, read with its copies' list after the memo.
template <auto List, bool Duplicates>
constexpr FieldSpec<EntryT> participant_list(std::string_view key) {
  return id_list<List>(key, Duplicates).set_by(add_id_to<List, Duplicates>).read_if(never<EntryT>);
}

// The checks a write makes before any key.
int check_before_write(EntryT& e, DataFile&) {
  if (!e.repeat.is_empty()) {
    if (int rc = e.check_repeat(); rc != 0) return rc;
  }
  if (e.startdate.is_empty()) return kRequiredEmpty;
  if (!icon_allowed(e.iconno.as_int())) return kEntryIconRefused;
  if (int rc = e.validate(); rc != 0) return rc;
  if (e.event.is_empty()) e.event.set("--");
  return 0;
}

// Icons 23 to 25 are no longer drawn: an entry keeping one shows 22.
int fold_retired_icon(EntryT& e, DataFile&) {
  const int icon = e.iconno.as_int();
  if (icon >= 23 && icon <= 25) e.iconno.set("22");
  return 0;
}

// The memo even without the details: a list's keyword search looks into it.
int read_memo(EntryT& e, DataFile& file) {
  if (e.load_details() || e.with_memo) file.get("memo", e.memo);
  return 0;
}

int check_conflicts_after(EntryT& e, DataFile& file) { return e.skip_conflict_check ? 0 : e.check_conflicts(file); }

}  // namespace

// ---- The field table ---------------------------------------------------------------

// The entry's keys in file order. A list's short reads (summary_only, no
// details) leave lines out; the memo and the participant pairs are read
// after the day's colour, as a get of each key in read order leaves the
// current field. The registrant and the source fields are identity: the
// code that makes the entry or its copy sets them, never a posted form.
struct ScheduleEntryFields::Fields {
  using E = ScheduleEntryFields;

  static int read_other_pair(E& e, DataFile& f) {
    return e.read_participant_pair(f, "otherto", e.otherto, "otherscheduleid", e.otherscheduleid);
  }
  static int read_group_pair(E& e, DataFile& f) { return e.read_participant_pair(f, "gids", e.gids, "gsids", e.gsids); }
  static int read_facility_pair(E& e, DataFile& f) {
    return e.read_participant_pair(f, "pids", e.pids, "psids", e.psids);
  }
  static int write_approval(E& e, DataFile& f) { return e.write_approval_keys(f); }
  static int read_attachments(E& e, DataFile& f) { return e.read_attachment_list(f); }
  static int set_startdate(E& e, const char* text) { return e.startdate.set_required(text); }

  static constexpr FieldSpec<E> kSpecs[] = {
      part<E>({.write = check_before_write}),
      field<&E::startdate>("startdate").set_by(set_startdate),
      field<&E::enddate>("enddate"),
      field<&E::starttime>("starttime"),
      field<&E::endtime>("endtime"),
      field<&E::eventflg>("eventflg"),
      field<&E::rankflg>("rankflg").read_if(full_read),
      older_key<&E::rankflg>("lank").read_if(full_read),
      field<&E::reserve>("reserve").read_if(full_read),
      field<&E::level>("level").read_if(full_read),
      field<&E::event>("event").read_if(full_read),
      field<&E::detail>("detail").read_if(full_read),
      field<&E::memo>("memo").read_if(never<EntryT>),
      field<&E::iconno>("iconno").read_if(full_read),
      part<E>({.read = fold_retired_icon}).read_if(full_read),
      field<&E::repeat>("repeat"),
      field<&E::everyweek>("everyweek"),
      field<&E::everyweekday>("everyweekday"),
      field<&E::everymonth>("everymonth"),
      field<&E::repeatlimit>("repeatlimit"),
      dated_list<&E::dates>("dates"),
      field<&E::entry>("entry", Put::Value, Clear::Reset, Settable::No).read_if(full_read),
      field<&E::creuser>("creuser", Put::IntegerIfSet, Clear::Reset, Settable::No).read_if(full_read),
      dated_list<&E::deldates>("deldates"),
      participant_list<&E::otherto, false>("otherto"),
      participant_list<&E::otherscheduleid, true>("otherscheduleid"),
      participant_list<&E::gids, false>("gids"),
      participant_list<&E::gsids, true>("gsids"),
      participant_list<&E::pids, false>("pids"),
      participant_list<&E::psids, true>("psids"),
      field<&E::flag>("flag").read_if(full_read),
      field<&E::daycolor>("daycolor").read_if(full_read).read_by_get(),
      field<&E::intervalkind>("intervalkind"),
      field<&E::interval>("interval"),
      part<E>({.read = read_memo}).read_if(full_read),
      part<E>({.read = read_other_pair}).read_if(detailed_read),
      part<E>({.read = read_group_pair}).read_if(detailed_read),
      part<E>({.read = read_facility_pair}).read_if(detailed_read),
      field<&E::srctype>("srctype", Put::Value, Clear::Reset, Settable::No).read_if(detailed_read).read_by_get(),
      field<&E::srcsid>("srcsid", Put::Value, Clear::Reset, Settable::No).read_if(detailed_read).read_by_get(),
      field<&E::srctarget>("srctarget", Put::Value, Clear::Reset, Settable::No).read_if(detailed_read).read_by_get(),
      field<&E::srctargetpri>("srctargetpri", Put::Value, Clear::Reset, Settable::No)
          .read_if(detailed_read)
          .read_by_get(),
      // Written together below: what is written depends on the request.
      field<&E::approvreq>("approvreq").written_if(never<EntryT>),
      field<&E::approvsts>("approvsts", Put::Value, Clear::Reset, Settable::No).written_if(never<EntryT>),
      field<&E::aprvmailnotice>("aprvmailnotice").written_if(never<EntryT>),
      part<E>({.write = write_approval}),
      part<E>({.clear = [](E& e) { e.AttachedRecord::clear(); },
               .write = [](E& e, DataFile& f) { return e.AttachedRecord::write_fields(f); },
               .read = read_attachments})
          .read_if(detailed_read),
      part<E>({.write = check_conflicts_after}),
      field<&E::place>("place", Put::None),
      field<&E::other>("other", Put::None),
  };
};

// New values are empty, as clear() leaves them, but these two, whose reset
// is a default text: a new entry is not cleared only to be read over.
ScheduleEntryFields::ScheduleEntryFields() {
  // Their resets' texts stored as they stand: each setter's checks would
  // only pass them, at a cost every entry of a list pays.
  level.FieldValue::set("0");
  flag.FieldValue::set("0");
}

ScheduleEntryFields::~ScheduleEntryFields() = default;

// ---- Setting by key --------------------------------------------------------------

int ScheduleEntryFields::set_field(const char* key, const char* text) {
  if (key != nullptr && key_equals(key, "id")) {
    std::string t = text != nullptr ? text : "";
    if (t.empty()) return set_id_text("");
    if (!str_is_integer(t)) return kNotNumber;
    return set_id_text(t.c_str());
  }
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

int ScheduleEntryFields::set_time_parts(const char* key, const char* hour, const char* minute) {
  if (key != nullptr && key_equals(key, "starttime")) return starttime.set_parts(hour, minute);
  if (key != nullptr && key_equals(key, "endtime")) return endtime.set_parts(hour, minute);
  return kUnknownKey;
}

void ScheduleEntryFields::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

void ScheduleEntryFields::clear_repeat() {
  for (FieldValue* v : std::initializer_list<FieldValue*>{&repeat, &everyweek, &everyweekday, &everymonth,
                                                          &repeatlimit, &intervalkind, &interval}) {
    v->reset();
  }
  dates.clear();
  deldates.clear();
}

// ---- Writing ------------------------------------------------------------------------

int ScheduleEntryFields::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int ScheduleEntryFields::write_approval_keys(DataFile& file) {
  if (!approvreq.is_empty()) {
    if (int rc = file.put_value("approvreq", approvreq); rc != 0) return rc;
  }
  if (!pending_approvreq.is_empty()) {
    if (int rc = file.put_value("approvreq", pending_approvreq); rc != 0) return rc;
  }
  if (approvreq.is_empty()) return 0;
  const bool requested = field_text_is_1(approvreq) || field_text_is_2(approvreq);
  if (pending_approvreq.is_empty()) {
    if (int rc = file.put("approvsts", requested ? approvsts.c_str() : "0", true); rc != 0) return rc;
  }
  if (!requested) return file.put("aprvmailnotice", "0", false);
  if (!aprvmailnotice.is_empty()) return file.put_value("aprvmailnotice", aprvmailnotice);
  return 0;
}

// ---- Reading ------------------------------------------------------------------------

// A field the file holds in a form its setter refuses keeps its cleared
// value; the reading goes on.
int ScheduleEntryFields::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int ScheduleEntryFields::read_participant_pair(DataFile& file, const char* key, IdList& ids, const char* copies_key,
                                         IdList& copies) {
  if (int rc = ids.read_sub_object_items(file, key); rc != 0) return rc;
  if (int rc = copies.read_sub_object_items(file, copies_key); rc != 0) return rc;
  if (ids.count() == copies.count()) return 0;
  // Lists that no longer run parallel cannot say which copy is whose.
  file.clear_sub_object(key);
  file.clear_sub_object(copies_key);
  ids.clear();
  copies.clear();
  return 0;
}

// ---- Validation ------------------------------------------------------------------------

int ScheduleEntryFields::validate() {
  const int limit = reservation_limit();
  if (limit < 0) return limit;
  if (startdate.is_empty()) return kRequiredEmpty;
  if (int rc = check_dates(limit); rc != 0) return rc;
  if (int rc = check_times_against_unit(); rc != 0) return rc;
  if (settings != nullptr && field_text_is_2(settings->openperm) && field_text_is_1(level)) return kEntryPrivateRefused;
  if (!pending_approvreq.is_empty()) {
    if (int rc = approvreq.set(pending_approvreq.c_str()); rc != 0) return rc;
  }
  return check_approval();
}

int ScheduleEntryFields::check_dates(int limit) {
  const bool one_off = repeat.is_empty();
  if (one_off) {
    if (enddate.is_empty()) return kRequiredEmpty;
    if (oldest_date != 0 && enddate.as_int() < oldest_date) return kEntryEndBeforeOldest;
    if (settings != nullptr && limit != 0 && beyond_reservation_limit(today.c_str(), enddate.c_str(), limit)) {
      return kEntryBeyondLimit;
    }
  }
  if (one_off && startdate.compare(enddate.c_str()) != 0) {
    // Over several days the times belong to different days.
    return !enddate.is_empty() && enddate.as_int() < startdate.as_int() ? kEntryEndBeforeStart : 0;
  }
  if (!starttime.is_empty() && !endtime.is_empty() && starttime.as_int() > endtime.as_int()) {
    return kEntryEndTimeBeforeStart;
  }
  if (one_off || settings == nullptr || limit == 0) return 0;
  return check_series_limit(limit);
}

int ScheduleEntryFields::check_series_limit(int limit) {
  if (repeat.kind() == RepeatKind::Dates && dates.count() > 0) {
    DateValue latest;
    last_date(latest);
    return beyond_reservation_limit(today.c_str(), latest.c_str(), limit) ? kEntryBeyondLimit : 0;
  }
  // A series without an end runs past any limit.
  if (!field_text_is_2(repeatlimit)) return kEntryBeyondLimit;
  return beyond_reservation_limit(today.c_str(), enddate.c_str(), limit) ? kEntryBeyondLimit : 0;
}

int ScheduleEntryFields::check_times_against_unit() {
  if (settings == nullptr) return 0;
  const int unit = settings->unit.as_int();
  if (unit == 0) return 0;
  for (const ScheduleTimeValue* t : {&starttime, &endtime}) {
    if (t->is_empty() || t->as_int() % 100 % unit == 0) continue;
    switch (unit) {
      case 5:
        return kEntryNot5Minutes;
      case 10:
        return kEntryNot10Minutes;
      case 15:
        return kEntryNot15Minutes;
      default:
        return kEntryNotUnit;
    }
  }
  return 0;
}

// ---- Repeat check ------------------------------------------------------------------------

int ScheduleEntryFields::check_repeat() {
  const RepeatKind kind = repeat.kind();
  if (kind == RepeatKind::Dates) {
    if (int rc = apply_date_list(); rc != 0) return rc;
  } else {
    dates.clear();
    if (kind == RepeatKind::Weekly) {
      // A week or weekday the rule cannot use is as good as none.
      if (everyweek.is_empty() || everyweekday.is_empty()) return kEntryNoWeek;
      if (everyweek.as_int() < 0 || everyweekday.as_int() < 0 || everyweekday.as_int() > 6) return kEntryNoWeek;
    }
  }
  if (kind != RepeatKind::Weekly) {
    everyweek.reset();
    everyweekday.reset();
  }
  if (kind == RepeatKind::Monthly) {
    if (everymonth.is_empty() || everymonth.as_int() < 0) return kEntryNoMonthDay;
  } else {
    everymonth.reset();
  }
  if (kind == RepeatKind::Interval) {
    if (intervalkind.is_empty()) return kEntryNotInterval;
    if (interval.as_int() <= 0) return kEntryNoInterval;
  } else {
    intervalkind.reset();
    interval.reset();
  }
  if (int rc = check_repeat_limit(kind); rc != 0) return rc;
  if (!repeat_kind_is_known(kind)) {
    clear_repeat();
    return 0;
  }
  EntrySummary s;
  if (int rc = make_summary(s); rc != 0) return rc;
  const int found = sched_rule_has_occurrence(s.start, s.rule, s.limit, s.end, s.dates, s.excluded, s.start,
                                              s.interval, s.weekdays);
  return found == 1 ? 0 : kEntryNoOccurrence;
}

int ScheduleEntryFields::check_repeat_limit(RepeatKind kind) {
  if (field_text_is_2(repeatlimit)) {
    if (enddate.is_empty()) return kEntryNoRepeatEnd;
    if (enddate.as_int() < startdate.as_int()) return kEntryRepeatEndBeforeStart;
    if (oldest_date != 0 && enddate.as_int() < oldest_date) return kEntryEndBeforeOldest;
    return 0;
  }
  enddate.reset();
  if (kind == RepeatKind::Dates && oldest_date != 0) {
    DateValue latest;
    if (last_date(latest) == 0 && latest.as_int() < oldest_date) return kEntryEndBeforeOldest;
  }
  return 0;
}

int ScheduleEntryFields::make_summary(EntrySummary& out) const {
  return no_throw([&] {
    out = EntrySummary{};
    out.start = startdate.is_empty() ? -1 : startdate.as_int();
    out.rule = sched_rule_code(repeat.as_int(), everyweek.as_int(), everyweekday.as_int(), everymonth.as_int(),
                               intervalkind.c_str());
    out.limit = repeatlimit.as_int();
    out.end = enddate.is_empty() ? -1 : enddate.as_int();
    out.start_time = time_or_missing(starttime);
    out.end_time = time_or_missing(endtime);
    out.dates = sched_list_ids(dates);
    out.excluded = sched_list_ids(deldates);
    out.interval = interval.as_int() * (intervalkind.is_year() ? 12 : 1);
    return 0;
  });
}

// ---- Double booking ------------------------------------------------------------------------

namespace {

// The keys the double-booking check reads of another record, in the order
// of the texts found for them.
constexpr std::string_view kConflictKeys[] = {"startdate", "enddate", "starttime", "endtime", "approvsts", "repeat"};
enum ConflictKey : std::size_t { kStartDate, kEndDate, kStartTime, kEndTime, kApprovSts, kRepeat };

// A key's first eight bytes (fewer for a shorter key) as one word, and the
// mask of those that count: a line's first eight are compared in one step.
struct KeyWord {
  std::uint64_t word = 0;
  std::uint64_t mask = 0;
};

constexpr int byte_shift(std::size_t i) {
  return static_cast<int>(8 * (std::endian::native == std::endian::little ? i : 7 - i));
}

constexpr KeyWord key_word(std::string_view key) {
  KeyWord out;
  for (std::size_t i = 0; i < key.size() && i < 8; ++i) {
    out.word |= std::uint64_t{static_cast<unsigned char>(key[i])} << byte_shift(i);
    out.mask |= std::uint64_t{0xff} << byte_shift(i);
  }
  return out;
}

constexpr std::array<KeyWord, std::size(kConflictKeys)> kConflictWords = [] {
  std::array<KeyWord, std::size(kConflictKeys)> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = key_word(kConflictKeys[i]);
  return out;
}();

std::uint64_t load_word(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  return w;
}

// Key i's text from a line of n bytes (without its CR) that begins with
// the key and then "=" or the line's end, unless an earlier line gave one:
// as LinePeek takes it. A key's line holds at least six bytes and its CR LF.
void take_conflict_key(const char* p, std::size_t n, ConflictKey i, std::string_view* texts) {
  const std::string_view key = kConflictKeys[i];
  const std::size_t k = key.size();
  if (n < k || (n > k && p[k] != '=')) return;
  if ((load_word(p) & kConflictWords[i].mask) != kConflictWords[i].word) return;
  for (std::size_t j = 8; j < k; ++j) {
    if (p[j] != key[j]) return;
  }
  if (texts[i].data() == nullptr) texts[i] = std::string_view(p + (k < n ? k + 1 : n), k < n ? n - k - 1 : 0);
}

// The check's keys among a field line of n bytes at depth 1, told by its
// first byte and the byte where its two keys differ.
void take_conflict_line(const char* p, std::size_t n, std::string_view* texts) {
  switch (p[0]) {
    case 's':
      if (n >= 9) take_conflict_key(p, n, p[5] == 'd' ? kStartDate : kStartTime, texts);
      break;
    case 'e':
      if (n >= 7) take_conflict_key(p, n, p[3] == 'd' ? kEndDate : kEndTime, texts);
      break;
    case 'a':
      if (n >= 9) take_conflict_key(p, n, kApprovSts, texts);
      break;
    case 'r':
      if (n >= 6) take_conflict_key(p, n, kRepeat, texts);
      break;
    default:
      break;
  }
}

// The first text of each of the check's keys among a waiting record's
// lines, as LinePeek gives them, for a record kept as the writer writes
// it: every line ends by CR LF, its fields come before its lists, and its
// lists hold "_item=" lines alone, so that the lines up to the first list
// are all the peek reads. False, with the peek to decide, for any other
// record and for a line begun by a blank or TAB (which the peek refuses).
bool quick_conflict_texts(const DataRecord& record, std::string_view* texts) {
  const std::string_view lines = record.waiting_lines();
  if (record.clean_bytes().empty() || lines.empty()) return false;
  const char* const src = lines.data();
  const std::size_t got = lines.size();
  std::size_t line_at = 0;
  for (std::size_t base = 0; base < got; base += 64) {
    for (std::uint64_t lfs = data_block_lfs(src, got, base); lfs != 0; lfs &= lfs - 1) {
      const std::size_t lf = base + static_cast<std::size_t>(std::countr_zero(lfs));
      const char* const p = src + line_at;
      const std::size_t size = lf - line_at;
      line_at = lf + 1;
      if (size < 2 || p[size - 1] != '\r') return false;
      switch (p[0]) {
        case ' ':
        case '\t':
          return false;
        case 'o':
          if (size > 6 && std::string_view(p, 6) == "object") return true;
          break;
        case 'e':
          if (size == 4 && p[1] == 'n' && p[2] == 'd') return true;
          break;
        default:
          break;
      }
      take_conflict_line(p, size - 1, texts);
    }
  }
  return false;
}

// A date text as a number when it is eight digits; -1 otherwise. The
// digits are checked and summed eight at a time where the bytes allow.
int eight_digit_date(std::string_view text) {
  if (text.size() != 8) return -1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t w = load_word(text.data());
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    if ((w & kHigh) != kZeros || ((w + 0x0606060606060606) & kHigh) != kZeros) return -1;
    std::uint64_t d = w - kZeros;
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFF;
    return static_cast<int>(d);
  }
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether a one-off of these date texts lies on days wholly before or
// after the span's, so that no times let them overlap: a time of day reads
// as at most 2400, and a day's stamps stay below the next day's. A date
// that is not eight digits decides nothing. A date its setter refuses
// would leave the start empty or the end open (the start's day), so the
// days are bounded by the digits either way.
bool days_apart(const OneOffSpan& mine, std::string_view start_text, std::string_view end_text) {
  const int start = eight_digit_date(start_text);
  if (start < 0 || mine.start < 0) return false;
  int end = start;
  if (!end_text.empty()) {
    end = eight_digit_date(end_text);
    if (end < 0) return false;
  }
  const int my_last = std::max(mine.start, mine.end);
  return start > my_last || std::max(start, end) < mine.start;
}

// The same of a record's first texts of its dates and repeat kind: only a
// one-off (no repeat kind) can be told apart by its dates.
bool one_off_days_apart(const OneOffSpan& mine, std::string_view start_text, std::string_view end_text,
                        std::string_view repeat_text) {
  return repeat_text.empty() && days_apart(mine, start_text, end_text);
}

// Whether a record kept as the writer writes it, whose first two lines are
// its start and end dates as eight digits, is a one-off on days apart from
// the span. Beyond those lines only the lines begun by a blank or TAB
// (which the peek refuses), by "r" (a repeat) or by "o" (its first list,
// after which no field follows) are looked at. False whenever more is
// needed: the peek decides then.
bool written_one_off_days_apart(const DataRecord& record, const OneOffSpan& mine) {
  constexpr std::string_view kStart = "startdate=";
  constexpr std::string_view kEnd = "enddate=";
  constexpr std::size_t kEndAt = kStart.size() + 10;  // the date and CR LF
  constexpr std::size_t kLinesAt = kEndAt + kEnd.size() + 10;
  const std::string_view lines = record.waiting_lines();
  if (record.clean_bytes().empty() || lines.size() < kLinesAt || !lines.starts_with(kStart) ||
      lines.substr(kEndAt - 2, 2) != "\r\n" || lines.substr(kEndAt, kEnd.size()) != kEnd ||
      lines.substr(kLinesAt - 2, 2) != "\r\n") {
    return false;
  }
  if (!days_apart(mine, lines.substr(kStart.size(), 8), lines.substr(kEndAt + kEnd.size(), 8))) return false;
  const char* const src = lines.data();
  for (std::size_t base = 0; base < lines.size(); base += 64) {
    for (std::uint64_t lfs = data_block_lfs(src, lines.size(), base); lfs != 0; lfs &= lfs - 1) {
      const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(lfs)) + 1;
      if (at == lines.size()) return true;
      const char first = src[at];
      if (first != ' ' && first != '\t' && first != 'r' && first != 'o') continue;
      const std::string_view line = lines.substr(at, lines.find('\n', at) - at);
      switch (first) {
        case 'o':
          if (line.starts_with("object")) return true;
          break;
        case 'r':
          // "repeat=" and a kind, before its CR.
          if (line.starts_with("repeat=") && line.size() > 8) return false;
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

// What the double-booking check needs of a one-off entry, peeked from the
// lines of a record that waits as read: its dates and times, its approval
// state, and its repeat kind (to tell that it is a one-off). The values are
// set as read_fields sets them, each distinct text once.
class PeekedOneOff {
 public:
  PeekedOneOff() : probe_(kConflictKeys, values_, fresh_values_) {}

  // The first text of each key of a record whose lines wait and are
  // plain; false otherwise (read the record).
  static bool peek(const DataRecord& record, std::string_view* texts) {
    const std::string_view lines = record.waiting_lines();
    if (lines.empty()) return false;
    std::fill_n(texts, std::size(kConflictKeys), std::string_view());
    if (quick_conflict_texts(record, texts)) return true;
    static const LinePeek line_peek(kConflictKeys);
    return line_peek.peek_waiting(record, std::span(texts, std::size(kConflictKeys)));
  }

  // True with the values set from the texts when the entry does not repeat.
  bool take(std::span<const std::string_view> texts) {
    probe_.read(texts);
    return v_.repeat.is_empty();
  }

  bool timed() const { return !v_.starttime.is_empty() || !v_.endtime.is_empty(); }
  bool refused() const { return field_text_is_2(v_.approvsts); }
  // make_summary's of a one-off entry: a one-off's overlap depends on its
  // dates and times alone.
  OneOffSpan span() const {
    return {v_.startdate.is_empty() ? -1 : v_.startdate.as_int(), v_.enddate.is_empty() ? -1 : v_.enddate.as_int(),
            time_or_missing(v_.starttime), time_or_missing(v_.endtime)};
  }
  void summary(EntrySummary& out) const {
    const OneOffSpan s = span();
    out.start = s.start;
    out.rule = kRuleOneOff;
    out.end = s.end;
    out.start_time = s.start_time;
    out.end_time = s.end_time;
  }

 private:
  struct Values {
    DateValue startdate;
    DateValue enddate;
    ScheduleTimeValue starttime;
    ScheduleTimeValue endtime;
    ApprovalStateValue approvsts;
    RepeatKindValue repeat;
  };
  Values v_;
  const Values fresh_;  // as a cleared entry holds them
  FieldValue* const values_[std::size(kConflictKeys)] = {&v_.startdate, &v_.enddate,   &v_.starttime,
                                                         &v_.endtime,   &v_.approvsts, &v_.repeat};
  const FieldValue* const fresh_values_[std::size(kConflictKeys)] = {
      &fresh_.startdate, &fresh_.enddate, &fresh_.starttime, &fresh_.endtime, &fresh_.approvsts, &fresh_.repeat};
  FieldProbe probe_;
};

// What a record's fate for the check hangs on: a one-off on days apart
// is passed over. The fewer keys, the less the peek looks at each line.
constexpr std::string_view kDayKeys[] = {"startdate", "enddate", "repeat"};
enum DayKey : std::size_t { kDayStart, kDayEnd, kDayRepeat };

}  // namespace

RecordPeek ScheduleEntryFields::conflict_peek() const {
  EntrySummary mine;
  if (make_summary(mine) != 0 || mine.rule != kRuleOneOff) return {};
  const OneOffSpan span{mine.start, mine.end, mine.start_time, mine.end_time};
  // The same test as the check's on the texts it peeks.
  return {kDayKeys, [span](std::span<const std::string_view> texts) {
            const bool apart = one_off_days_apart(span, texts[kDayStart], texts[kDayEnd], texts[kDayRepeat]);
            return apart ? Peeked::Skip : Peeked::Keep;
          }};
}

// A one-off entry of the file is judged by what a peek at its lines gives,
// unparsed, and by its dates alone when they lie apart from a one-off's;
// a repeating one, or one already parsed, is read.
int ScheduleEntryFields::check_conflicts(DataFile& file) {
  EntrySummary mine;
  if (int rc = make_summary(mine); rc != 0) return rc;
  const bool timed = mine.start_time >= 0 || mine.end_time >= 0;
  // A one-off against a one-off asks their spans alone.
  const bool one_off = mine.rule == kRuleOneOff;
  const OneOffSpan my_span{mine.start, mine.end, mine.start_time, mine.end_time};
  const auto position = file.current_record();
  PeekedOneOff peeked;
  std::optional<ScheduleEntryFields> scratch;
  conflict_work = {};
  int answer = 0;
  file.rewind();
  for (; !file.at_end(); file.next_record()) {
    if (file.current_deleted() || file.compare_current_id(id_text()) == 0) continue;
    if (one_off && written_one_off_days_apart(*file.current(), my_span)) {
      ++conflict_work.by_dates;
      continue;
    }
    EntrySummary theirs;
    std::string_view texts[std::size(kConflictKeys)];
    const bool peeked_texts = PeekedOneOff::peek(*file.current(), texts);
    // A one-off against a one-off on other days: their dates decide.
    if (peeked_texts && one_off &&
        one_off_days_apart(my_span, texts[kStartDate], texts[kEndDate], texts[kRepeat])) {
      ++conflict_work.by_dates;
      continue;
    }
    if (peeked_texts && peeked.take(texts)) {
      ++conflict_work.probed;
      if (peeked.refused() || timed != peeked.timed()) continue;
      if (one_off) {
        if (sched_one_offs_overlap(my_span, peeked.span()) != 1) continue;
        answer = kEntryOverlaps;
        break;
      }
      peeked.summary(theirs);
    } else {
      if (!scratch) {
        scratch.emplace();
        scratch->summary_only = true;
      }
      scratch->clear();
      ++conflict_work.read;
      if (int rc = scratch->read_fields(file); rc != 0) {
        answer = rc;
        break;
      }
      if (field_text_is_2(scratch->approvsts)) continue;
      const bool other_timed = !scratch->starttime.is_empty() || !scratch->endtime.is_empty();
      if (timed != other_timed) continue;
      if (int rc = scratch->make_summary(theirs); rc != 0) {
        answer = rc;
        break;
      }
    }
    // The overlap test changes both summaries: ours starts as mine each time.
    EntrySummary ours;
    if (int rc = no_throw([&] {
          ours = mine;
          return 0;
        });
        rc != 0) {
      answer = rc;
      break;
    }
    if (sched_summaries_overlap(ours, theirs) == 1) {
      answer = kEntryOverlaps;
      break;
    }
  }
  file.set_current_record(position);
  return answer;
}

// ---- Dates ------------------------------------------------------------------------------

int ScheduleEntryFields::first_date(DateValue& out) const {
  const std::vector<int> all = sched_list_ids(dates);
  if (all.empty()) return kEntryNoDates;
  return out.set_int(*std::min_element(all.begin(), all.end()));
}

int ScheduleEntryFields::last_date(DateValue& out) const {
  const std::vector<int> all = sched_list_ids(dates);
  if (all.empty()) return kEntryNoDates;
  return out.set_int(*std::max_element(all.begin(), all.end()));
}

int ScheduleEntryFields::apply_date_list() {
  if (repeat.kind() != RepeatKind::Dates) return 0;
  if (dates.count() == 0) return kEntryNoDates;
  if (int rc = first_date(startdate); rc != 0) return rc;
  return repeatlimit.set("1");
}

bool ScheduleEntryFields::spans_days() const {
  return repeat.is_empty() && !enddate.is_empty() && startdate.compare(enddate.c_str()) != 0;
}

int ScheduleEntryFields::complete_times() {
  const bool has_start = !starttime.is_empty();
  const bool has_end = !endtime.is_empty();
  if (has_start == has_end) return 0;
  if (spans_days()) return has_start ? endtime.set("2400") : starttime.set("0000");
  return has_start ? endtime.add_minutes(starttime.as_int(), 30) : starttime.add_minutes(endtime.as_int(), -30);
}

bool ScheduleEntryFields::occurs_between(int from, int to) const {
  EntrySummary s;
  if (make_summary(s) != 0) return false;
  return sched_occurs_between(s, from, to);
}

int ScheduleEntryFields::set_owner(const char* text) {
  // An owner already kept as "%d" (a new entry takes its prototype's) is
  // stored as it stands.
  if (is_plain_number(text)) return owner_id.FieldValue::set(text);
  if (int rc = owner_id.set(text); rc != 0 || owner_id.is_empty()) return rc;
  return owner_id.set_int(owner_id.as_int());
}

// ---- Limits and hooks ------------------------------------------------------------------

bool ScheduleEntryFields::beyond_reservation_limit(const char* today_text, const char* date, int months) {
  limit_months.set_int(months);
  if (today_text == nullptr || date == nullptr || date_check(today_text) != 0 || date_check(date) != 0) return false;
  std::string limit_date;
  date_add_months(today_text, months, limit_date);
  return int_reading(date) >= int_reading(limit_date.c_str());
}

int ScheduleEntryFields::reservation_limit() { return settings != nullptr ? settings->reservlimit.as_int() : 0; }

int ScheduleEntryFields::read_attachment_list(DataFile& file) { return AttachedRecord::read_fields(file); }

int ScheduleEntryFields::check_approval() { return 0; }

// ---- Purge filter ------------------------------------------------------------------------

bool ScheduleEntryFields::ends_before_oldest(DataFile& file) const {
  if (oldest_date == 0) return false;
  DateValue end;
  RepeatKindValue kind;
  IdList list;
  file.get("enddate", end);
  file.get("repeat", kind);
  bool expired = false;
  if (kind.is_empty()) {
    expired = end.as_int() < oldest_date;
  } else if (kind.kind() == RepeatKind::Dates) {
    list.read_sub_object_items(file, "dates");
    const std::vector<int> all = sched_list_ids(list);
    expired = all.empty() || *std::max_element(all.begin(), all.end()) < oldest_date;
  } else {
    RepeatLimitValue limit;
    file.get("repeatlimit", limit);
    expired = field_text_is_2(limit) && end.as_int() < oldest_date;
  }
  return expired;
}

}  // namespace tlv
