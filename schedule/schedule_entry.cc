#include "schedule/schedule_entry.h"

#include <algorithm>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "records/keyed_fields.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/id_lists.h"
#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr int kNoFile = -58;
constexpr int kNotNumber = -13006;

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

int copy_list(const IdList& from, IdList& to, bool allow_duplicates) {
  to.clear();
  for (int id : sched_list_ids(from)) {
    if (int rc = to.add_id(id, allow_duplicates); rc != 0) return rc;
  }
  return 0;
}

bool icon_allowed(int icon) { return icon == 0 || (icon >= 1 && icon <= 38 && (icon < 23 || icon > 25)); }

int time_or_missing(const FieldValue& t) { return t.is_empty() ? -1 : t.as_int(); }

}  // namespace

ScheduleEntry::ScheduleEntry() { ScheduleEntry::clear(); }

ScheduleEntry::~ScheduleEntry() = default;

// ---- Setting by key --------------------------------------------------------------

int ScheduleEntry::set_field(const char* key, const char* text) {
  if (key == nullptr) return kUnknownKey;
  if (key_equals(key, "id")) {
    std::string t = text != nullptr ? text : "";
    if (t.empty()) return set_id_text("");
    if (!str_is_integer(t)) return kNotNumber;
    return set_id_text(t.c_str());
  }
  if (key_equals(key, "startdate")) return startdate.set_required(text);
  // The registrant and the source fields are identity: the code that makes
  // the entry or its copy sets them, never a posted form.
  FieldValue* value = keyed_field(key, keyed({{"starttime", &starttime},
                                              {"endtime", &endtime},
                                              {"event", &event},
                                              {"detail", &detail},
                                              {"memo", &memo},
                                              {"iconno", &iconno},
                                              {"rankflg", &rankflg},
                                              {"reserve", &reserve},
                                              {"level", &level},
                                              {"repeat", &repeat},
                                              {"everyweek", &everyweek},
                                              {"everyweekday", &everyweekday},
                                              {"everymonth", &everymonth},
                                              {"repeatlimit", &repeatlimit},
                                              {"enddate", &enddate},
                                              {"eventflg", &eventflg},
                                              {"flag", &flag},
                                              {"daycolor", &daycolor},
                                              {"intervalkind", &intervalkind},
                                              {"interval", &interval},
                                              {"place", &place},
                                              {"other", &other},
                                              {"approvreq", &approvreq},
                                              {"aprvmailnotice", &aprvmailnotice}}));
  if (value != nullptr) return value->set(text);
  if (key_equals(key, "dates")) return add_date(dates, text);
  if (key_equals(key, "deldates")) return add_date(deldates, text);
  if (key_equals(key, "otherto")) return add_list_id(otherto, text, false);
  if (key_equals(key, "gids")) return add_list_id(gids, text, false);
  if (key_equals(key, "pids")) return add_list_id(pids, text, false);
  if (key_equals(key, "otherscheduleid")) return add_list_id(otherscheduleid, text, true);
  if (key_equals(key, "gsids")) return add_list_id(gsids, text, true);
  if (key_equals(key, "psids")) return add_list_id(psids, text, true);
  return kUnknownKey;
}

int ScheduleEntry::set_time_parts(const char* key, const char* hour, const char* minute) {
  if (key != nullptr && key_equals(key, "starttime")) return starttime.set_parts(hour, minute);
  if (key != nullptr && key_equals(key, "endtime")) return endtime.set_parts(hour, minute);
  return kUnknownKey;
}

void ScheduleEntry::clear() {
  AttachedRecord::clear();
  for (FieldValue* v : std::initializer_list<FieldValue*>{
           &startdate, &enddate,   &starttime, &endtime, &event,    &detail,         &memo,     &iconno,
           &rankflg,   &reserve,   &level,     &eventflg, &approvreq, &approvsts,    &aprvmailnotice,
           &entry,     &creuser,   &flag,      &daycolor, &srctype,  &srcsid,        &srctarget, &srctargetpri,
           &place,     &other}) {
    v->reset();
  }
  for (IdList* list : {&otherto, &otherscheduleid, &gids, &gsids, &pids, &psids}) list->clear();
  clear_repeat();
}

void ScheduleEntry::clear_repeat() {
  for (FieldValue* v : std::initializer_list<FieldValue*>{&repeat, &everyweek, &everyweekday, &everymonth,
                                                          &repeatlimit, &intervalkind, &interval}) {
    v->reset();
  }
  dates.clear();
  deldates.clear();
}

int ScheduleEntry::path(std::string&) const { return kNoFile; }
int ScheduleEntry::attachment_dir(std::string&) const { return kNoFile; }

// ---- Writing ------------------------------------------------------------------------

int ScheduleEntry::write_fields(DataFile& file) {
  if (!repeat.is_empty()) {
    if (int rc = check_repeat(); rc != 0) return rc;
  }
  if (startdate.is_empty()) return kRequiredEmpty;
  if (!icon_allowed(iconno.as_int())) return kEntryIconRefused;
  if (int rc = validate(); rc != 0) return rc;
  if (int rc = write_keys(file); rc != 0) return rc;
  if (int rc = write_approval_keys(file); rc != 0) return rc;
  if (int rc = AttachedRecord::write_fields(file); rc != 0) return rc;
  if (!skip_conflict_check) return check_conflicts(file);
  return 0;
}

int ScheduleEntry::write_keys(DataFile& file) {
  if (event.is_empty()) event.set("--");
  if (int rc = put_keyed_fields(file, {{"startdate", &startdate},
                                       {"enddate", &enddate},
                                       {"starttime", &starttime},
                                       {"endtime", &endtime},
                                       {"eventflg", &eventflg},
                                       {"rankflg", &rankflg}});
      rc != 0) {
    return rc;
  }
  // The older name of rankflg: written empty so that an old value goes.
  if (int rc = file.put("lank", "", false); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, {{"reserve", &reserve},
                                       {"level", &level},
                                       {"event", &event},
                                       {"detail", &detail},
                                       {"memo", &memo},
                                       {"iconno", &iconno},
                                       {"repeat", &repeat},
                                       {"everyweek", &everyweek},
                                       {"everyweekday", &everyweekday},
                                       {"everymonth", &everymonth},
                                       {"repeatlimit", &repeatlimit}});
      rc != 0) {
    return rc;
  }
  if (int rc = dates.write_sub_object_ids(file, "dates", false); rc != 0) return rc;
  if (!entry.is_empty()) {
    if (int rc = file.put_value("entry", entry); rc != 0) return rc;
  }
  if (!creuser.is_empty()) {
    if (int rc = file.put_int("creuser", creuser.as_int()); rc != 0) return rc;
  }
  const struct {
    const char* key;
    IdList* list;
    bool duplicates;
  } lists[] = {{"deldates", &deldates, false}, {"otherto", &otherto, false}, {"otherscheduleid", &otherscheduleid, true},
               {"gids", &gids, false},         {"gsids", &gsids, true},       {"pids", &pids, false},
               {"psids", &psids, true}};
  for (const auto& l : lists) {
    if (int rc = l.list->write_sub_object_ids(file, l.key, l.duplicates); rc != 0) return rc;
  }
  return put_keyed_fields(file, {{"flag", &flag},
                                 {"daycolor", &daycolor},
                                 {"intervalkind", &intervalkind},
                                 {"interval", &interval},
                                 {"srctype", &srctype},
                                 {"srcsid", &srcsid},
                                 {"srctarget", &srctarget},
                                 {"srctargetpri", &srctargetpri}});
}

int ScheduleEntry::write_approval_keys(DataFile& file) {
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

int ScheduleEntry::read_fields(DataFile& file) {
  // The first field of each key is found in one walk over the record; the
  // values are set in the order below, as a get of each key would set them,
  // and the last one through get, which leaves the current field where
  // those gets would. A field the file holds in a form its setter refuses
  // keeps its cleared value; the reading goes on.
  static constexpr std::string_view kKeys[] = {
      "startdate", "starttime", "endtime",      "approvreq",  "approvsts",   "aprvmailnotice", "rankflg",
      "lank",      "reserve",   "level",        "event",      "detail",      "eventflg",       "repeat",
      "everyweek", "everyweekday", "everymonth", "repeatlimit", "enddate",   "intervalkind",   "interval",
      "entry",     "creuser",   "iconno",       "flag",       "daycolor"};
  static const KeyTable keys(kKeys);
  const char* texts[std::size(kKeys)];
  first_field_texts(file, keys, texts);
  std::size_t next = 0;
  const auto take = [&](FieldValue& value) { set_found(value, texts[next++]); };
  for (FieldValue* value : {static_cast<FieldValue*>(&startdate), static_cast<FieldValue*>(&starttime),
                            static_cast<FieldValue*>(&endtime), static_cast<FieldValue*>(&approvreq),
                            static_cast<FieldValue*>(&approvsts), static_cast<FieldValue*>(&aprvmailnotice)}) {
    take(*value);
  }
  if (!summary_only) {
    take(rankflg);
    if (rankflg.is_empty()) {
      take(rankflg);
    } else {
      ++next;
    }
    for (FieldValue* value : {static_cast<FieldValue*>(&reserve), static_cast<FieldValue*>(&level),
                              static_cast<FieldValue*>(&event), static_cast<FieldValue*>(&detail)}) {
      take(*value);
    }
  } else {
    next += 6;
  }
  for (FieldValue* value : {static_cast<FieldValue*>(&eventflg), static_cast<FieldValue*>(&repeat),
                            static_cast<FieldValue*>(&everyweek), static_cast<FieldValue*>(&everyweekday),
                            static_cast<FieldValue*>(&everymonth), static_cast<FieldValue*>(&repeatlimit),
                            static_cast<FieldValue*>(&enddate)}) {
    take(*value);
  }
  if (int rc = dates.read_sub_object_items(file, "dates"); rc != 0) return rc;
  if (int rc = deldates.read_sub_object_items(file, "deldates"); rc != 0) return rc;
  take(intervalkind);
  if (summary_only) {
    file.get("interval", interval);
  } else {
    take(interval);
    take(entry);
    take(creuser);
    take(iconno);
    const int icon = iconno.as_int();
    if (icon >= 23 && icon <= 25) iconno.set("22");
    take(flag);
    file.get("daycolor", daycolor);
  }
  if (summary_only) return 0;
  if (load_details() || with_memo) file.get("memo", memo);
  if (!load_details()) return 0;
  if (int rc = read_participant_pair(file, "otherto", otherto, "otherscheduleid", otherscheduleid); rc != 0) return rc;
  if (int rc = read_participant_pair(file, "gids", gids, "gsids", gsids); rc != 0) return rc;
  if (int rc = read_participant_pair(file, "pids", pids, "psids", psids); rc != 0) return rc;
  get_keyed_fields(file,
                   {{"srctype", &srctype}, {"srcsid", &srcsid}, {"srctarget", &srctarget}, {"srctargetpri", &srctargetpri}});
  return read_attachment_list(file);
}

int ScheduleEntry::read_participant_pair(DataFile& file, const char* key, IdList& ids, const char* copies_key,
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

int ScheduleEntry::validate() {
  const int limit = reservation_limit();
  if (limit < 0) return limit;
  if (startdate.is_empty()) return kRequiredEmpty;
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
    if (!enddate.is_empty() && enddate.as_int() < startdate.as_int()) return kEntryEndBeforeStart;
  } else {
    if (!starttime.is_empty() && !endtime.is_empty() && starttime.as_int() > endtime.as_int()) {
      return kEntryEndTimeBeforeStart;
    }
    if (!one_off && settings != nullptr && limit != 0) {
      DateValue latest;
      if (repeat.as_int() == 4 && dates.count() > 0) {
        last_date(latest);
        if (beyond_reservation_limit(today.c_str(), latest.c_str(), limit)) return kEntryBeyondLimit;
      } else if (!field_text_is_2(repeatlimit)) {
        return kEntryBeyondLimit;
      } else if (beyond_reservation_limit(today.c_str(), enddate.c_str(), limit)) {
        return kEntryBeyondLimit;
      }
    }
  }
  if (int rc = check_times_against_unit(); rc != 0) return rc;
  if (settings != nullptr && field_text_is_2(settings->openperm) && field_text_is_1(level)) return kEntryPrivateRefused;
  if (!pending_approvreq.is_empty()) {
    if (int rc = approvreq.set(pending_approvreq.c_str()); rc != 0) return rc;
  }
  return check_approval();
}

int ScheduleEntry::check_times_against_unit() {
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

int ScheduleEntry::check_repeat() {
  const int kind = repeat.as_int();
  if (kind == 4) {
    if (int rc = apply_date_list(); rc != 0) return rc;
  } else {
    dates.clear();
    if (kind == 2) {
      // A week or weekday the rule cannot use is as good as none.
      if (everyweek.is_empty() || everyweekday.is_empty()) return kEntryNoWeek;
      if (everyweek.as_int() < 0 || everyweekday.as_int() < 0 || everyweekday.as_int() > 6) return kEntryNoWeek;
    }
  }
  if (kind != 2) {
    everyweek.reset();
    everyweekday.reset();
  }
  if (kind == 3) {
    if (everymonth.is_empty() || everymonth.as_int() < 0) return kEntryNoMonthDay;
  } else {
    everymonth.reset();
  }
  if (kind == 5) {
    if (intervalkind.is_empty()) return kEntryNotInterval;
    if (interval.as_int() <= 0) return kEntryNoInterval;
  } else {
    intervalkind.reset();
    interval.reset();
  }
  if (int rc = check_repeat_limit(kind); rc != 0) return rc;
  if (kind < 1 || kind > 6) {
    clear_repeat();
    return 0;
  }
  EntrySummary s;
  if (int rc = make_summary(s); rc != 0) return rc;
  const int found = sched_rule_has_occurrence(s.start, s.rule, s.limit, s.end, s.dates, s.excluded, s.start,
                                              s.interval, s.weekdays);
  return found == 1 ? 0 : kEntryNoOccurrence;
}

int ScheduleEntry::check_repeat_limit(int kind) {
  if (field_text_is_2(repeatlimit)) {
    if (enddate.is_empty()) return kEntryNoRepeatEnd;
    if (enddate.as_int() < startdate.as_int()) return kEntryRepeatEndBeforeStart;
    if (oldest_date != 0 && enddate.as_int() < oldest_date) return kEntryEndBeforeOldest;
    return 0;
  }
  enddate.reset();
  if (kind == 4 && oldest_date != 0) {
    DateValue latest;
    if (last_date(latest) == 0 && latest.as_int() < oldest_date) return kEntryEndBeforeOldest;
  }
  return 0;
}

int ScheduleEntry::make_summary(EntrySummary& out) const {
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

int ScheduleEntry::check_conflicts(DataFile& file) {
  EntrySummary mine;
  if (int rc = make_summary(mine); rc != 0) return rc;
  const bool timed = mine.start_time >= 0 || mine.end_time >= 0;
  const auto position = file.current_record();
  ScheduleEntry scratch;
  scratch.summary_only = true;
  int answer = 0;
  file.rewind();
  for (; !file.at_end(); file.next_record()) {
    if (file.current_deleted() || file.compare_current_id(id_text()) == 0) continue;
    scratch.clear();
    if (int rc = scratch.read_fields(file); rc != 0) {
      answer = rc;
      break;
    }
    if (field_text_is_2(scratch.approvsts)) continue;
    const bool other_timed = !scratch.starttime.is_empty() || !scratch.endtime.is_empty();
    if (timed != other_timed) continue;
    EntrySummary theirs;
    EntrySummary ours;
    if (int rc = scratch.make_summary(theirs); rc != 0) {
      answer = rc;
      break;
    }
    if (int rc = make_summary(ours); rc != 0) {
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

// ---- Purge filter ------------------------------------------------------------------------

bool ScheduleEntry::is_expired(DataFile& file) {
  if (oldest_date == 0) return false;
  DateValue end;
  RepeatKindValue kind;
  IdList list;
  file.get("enddate", end);
  file.get("repeat", kind);
  bool expired = false;
  if (kind.is_empty()) {
    expired = end.as_int() < oldest_date;
  } else if (kind.as_int() == 4) {
    list.read_sub_object_items(file, "dates");
    const std::vector<int> all = sched_list_ids(list);
    expired = all.empty() || *std::max_element(all.begin(), all.end()) < oldest_date;
  } else {
    RepeatLimitValue limit;
    file.get("repeatlimit", limit);
    expired = field_text_is_2(limit) && end.as_int() < oldest_date;
  }
  if (!expired) return false;
  std::unique_ptr<ScheduleEntry> gone = new_empty_entry();
  if (!gone || gone->set_owner(owner_id.c_str()) != 0) return false;
  gone->set_id(file.current_id());
  gone->summary_only = false;
  if (gone->read_fields(file) != 0) return false;
  gone->tag_on_delete(gone.get(), nullptr);
  gone->notice_on_delete(*gone, nullptr);
  // Removed once the rewrite is committed, so that a roll-back keeps it.
  std::string dir;
  if (gone->attachment_dir(dir) == 0) pending_dirs_.push_back(dir);
  return true;
}

bool ScheduleEntry::drop_on_rewrite(DataFile& file) { return is_expired(file); }

void ScheduleEntry::remove_pending_dirs() {
  for (const std::string& dir : pending_dirs_) AttachmentList::remove_dir(dir);
  pending_dirs_.clear();
}

// ---- Dates ------------------------------------------------------------------------------

int ScheduleEntry::first_date(DateValue& out) const {
  const std::vector<int> all = sched_list_ids(dates);
  if (all.empty()) return kEntryNoDates;
  return out.set_int(*std::min_element(all.begin(), all.end()));
}

int ScheduleEntry::last_date(DateValue& out) const {
  const std::vector<int> all = sched_list_ids(dates);
  if (all.empty()) return kEntryNoDates;
  return out.set_int(*std::max_element(all.begin(), all.end()));
}

int ScheduleEntry::apply_date_list() {
  if (repeat.as_int() != 4) return 0;
  if (dates.count() == 0) return kEntryNoDates;
  if (int rc = first_date(startdate); rc != 0) return rc;
  return repeatlimit.set("1");
}

bool ScheduleEntry::spans_days() const {
  return repeat.is_empty() && !enddate.is_empty() && startdate.compare(enddate.c_str()) != 0;
}

int ScheduleEntry::complete_times() {
  const bool has_start = !starttime.is_empty();
  const bool has_end = !endtime.is_empty();
  if (has_start == has_end) return 0;
  if (spans_days()) return has_start ? endtime.set("2400") : starttime.set("0000");
  return has_start ? endtime.add_minutes(starttime.as_int(), 30) : starttime.add_minutes(endtime.as_int(), -30);
}

bool ScheduleEntry::occurs_between(int from, int to) const {
  EntrySummary s;
  if (make_summary(s) != 0) return false;
  return sched_occurs_between(s, from, to);
}

int ScheduleEntry::open(int id, const char* owner) {
  if (int rc = set_owner(owner); rc != 0) return rc;
  DataStore store;
  return store.load_by_id(*this, id);
}

int ScheduleEntry::set_owner(const char* text) {
  if (int rc = owner_id.set(text); rc != 0 || owner_id.is_empty()) return rc;
  return owner_id.set_int(owner_id.as_int());
}

// ---- The caller's input of a change -------------------------------------------------------

int ScheduleEntry::take_state(const ScheduleEntry& o) {
  if (&o == this) return 0;
  return no_throw([&]() -> int {
    DataObject::operator=(o);
    set_write_files(o.write_files());
    set_write_list(o.write_list());
    if (int rc = attachments().copy_from(o.attachments()); rc != 0) return rc;
    const struct {
      FieldValue& to;
      const FieldValue& from;
    } values[] = {{startdate, o.startdate},       {enddate, o.enddate},
                  {starttime, o.starttime},       {endtime, o.endtime},
                  {event, o.event},               {detail, o.detail},
                  {memo, o.memo},                 {iconno, o.iconno},
                  {rankflg, o.rankflg},           {reserve, o.reserve},
                  {level, o.level},               {eventflg, o.eventflg},
                  {approvreq, o.approvreq},       {approvsts, o.approvsts},
                  {aprvmailnotice, o.aprvmailnotice}, {repeat, o.repeat},
                  {everyweek, o.everyweek},       {everyweekday, o.everyweekday},
                  {everymonth, o.everymonth},     {repeatlimit, o.repeatlimit},
                  {entry, o.entry},               {creuser, o.creuser},
                  {flag, o.flag},                 {daycolor, o.daycolor},
                  {intervalkind, o.intervalkind}, {interval, o.interval},
                  {srctype, o.srctype},           {srcsid, o.srcsid},
                  {srctarget, o.srctarget},       {srctargetpri, o.srctargetpri},
                  {place, o.place},               {other, o.other},
                  {limit_months, o.limit_months}, {owner_id, o.owner_id},
                  {pending_approvreq, o.pending_approvreq}};
    for (const auto& v : values) v.to = v.from;
    const struct {
      IdList& to;
      const IdList& from;
    } lists[] = {{dates, o.dates},       {otherto, o.otherto}, {otherscheduleid, o.otherscheduleid},
                 {deldates, o.deldates}, {gids, o.gids},       {gsids, o.gsids},
                 {pids, o.pids},         {psids, o.psids},     {approval_list, o.approval_list}};
    for (const auto& l : lists) {
      if (int rc = l.to.copy_ids(l.from, true); rc != 0) return rc;
    }
    is_copy = o.is_copy;
    skip_conflict_check = o.skip_conflict_check;
    summary_only = o.summary_only;
    oldest_date = o.oldest_date;
    settings = o.settings;
    today = o.today;
    operation = o.operation;
    handing_over = o.handing_over;
    store_tries = o.store_tries;
    store_wait_seconds = o.store_wait_seconds;
    source_entry = o.source_entry;
    writer_entry = o.writer_entry;
    detached = o.detached;
    took_over = o.took_over;
    occurrence_delete = o.occurrence_delete;
    updating_copies = o.updating_copies;
    refused_own_copy = o.refused_own_copy;
    left_by_holder = o.left_by_holder;
    return 0;
  });
}

// ---- Copies, keys and limits ---------------------------------------------------------------

int ScheduleEntry::copy_from(const ScheduleEntry& source, ScheduleEntry* target) const {
  if (target == nullptr) return kMissingArgument;
  ScheduleEntry& t = *target;
  int first = 0;
  const auto keep = [&first](int rc) {
    if (first == 0) first = rc;
  };
  const struct {
    const FieldValue& from;
    FieldValue& to;
  } loose[] = {{source.startdate, t.startdate}, {source.enddate, t.enddate},         {source.starttime, t.starttime},
               {source.endtime, t.endtime},     {source.event, t.event},             {source.detail, t.detail},
               {source.memo, t.memo},           {source.rankflg, t.rankflg},         {source.reserve, t.reserve},
               {source.level, t.level},         {source.eventflg, t.eventflg},       {source.repeat, t.repeat},
               {source.everyweek, t.everyweek}, {source.everyweekday, t.everyweekday}, {source.everymonth, t.everymonth},
               {source.repeatlimit, t.repeatlimit}};
  for (const auto& f : loose) keep(f.to.set(f.from.c_str()));
  keep(copy_list(source.dates, t.dates, false));
  keep(t.entry.set(source.entry.c_str()));
  keep(copy_list(source.deldates, t.deldates, false));
  if (first != 0) return first;
  const struct {
    const FieldValue& from;
    FieldValue& to;
  } strict[] = {{source.iconno, t.iconno},
                {source.flag, t.flag},
                {source.daycolor, t.daycolor},
                {source.intervalkind, t.intervalkind},
                {source.interval, t.interval},
                {source.creuser, t.creuser},
                {source.place, t.place},
                {source.other, t.other},
                {source.approvreq, t.approvreq},
                {source.aprvmailnotice, t.aprvmailnotice}};
  for (const auto& f : strict) {
    if (int rc = f.to.set(f.from.c_str()); rc != 0) return rc;
  }
  // No pending request stays none: its setter would make "" a "0" that
  // the writer then stores over the copy's request, with no state.
  if (source.pending_approvreq.is_empty()) {
    t.pending_approvreq.reset();
  } else if (int rc = t.pending_approvreq.set(source.pending_approvreq.c_str()); rc != 0) {
    return rc;
  }
  return copy_list(source.approval_list, t.approval_list, true);
}

void ScheduleEntry::sort_key(std::string& out) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d%3s%3s%3s%04d", repeat.as_int(), flag.c_str(), level.c_str(), reserve.c_str(),
                iconno.as_int());
  out = buf;
}

bool ScheduleEntry::beyond_reservation_limit(const char* today_text, const char* date, int months) {
  limit_months.set_int(months);
  if (today_text == nullptr || date == nullptr || date_check(today_text) != 0 || date_check(date) != 0) return false;
  std::string limit_date;
  date_add_months(today_text, months, limit_date);
  return int_reading(date) >= int_reading(limit_date.c_str());
}

int ScheduleEntry::reservation_limit() { return settings != nullptr ? settings->reservlimit.as_int() : 0; }

int ScheduleEntry::check_occurrence(const ScheduleEntry&, int scope, const char* date) {
  if (scope != 1 && scope != 2) return 0;
  DateValue day;
  if (date == nullptr || day.set(date) != 0 || day.is_empty()) return kEntryNotOccurrence;
  const int d = day.as_int();
  return sched_occurs_on(*this, d, date_weekday(d / 10000, d / 100 % 100, d % 100)) ? 0 : kEntryNotOccurrence;
}

int ScheduleEntry::set_start_date(const char* date) { return set_field("startdate", date); }

int ScheduleEntry::next_notice_date(FieldValue& out) const { return out.set(startdate.c_str()); }

void ScheduleEntry::clear_participants() {
  if (is_copy) return;
  for (IdList* list : {&otherto, &otherscheduleid, &gids, &gsids, &pids, &psids}) list->clear();
}

void ScheduleEntry::forget_lists() {
  for (IdList* list : {&otherto, &otherscheduleid, &gids, &gsids, &pids, &psids}) list->items().clear();
  attachments().clear();
}

int ScheduleEntry::fill_record(DataStore& store) { return store.fill_current(*this, nullptr); }

int ScheduleEntry::read_attachment_list(DataFile& file) { return AttachedRecord::read_fields(file); }

int ScheduleEntry::fallback_id(std::string& out) const {
  out.clear();
  return 0;
}

void ScheduleEntry::destroy(ScheduleEntry* e) const { delete e; }

std::unique_ptr<DataObject> ScheduleEntry::new_empty() const {
  try {
    auto entry = std::make_unique<ScheduleEntry>();
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<ScheduleEntry> ScheduleEntry::new_empty_entry() const {
  std::unique_ptr<DataObject> made = new_empty();
  auto* entry = dynamic_cast<ScheduleEntry*>(made.get());
  if (entry == nullptr) return nullptr;
  made.release();
  return std::unique_ptr<ScheduleEntry>(entry);
}

void ScheduleEntry::free_participant_copy(ScheduleEntry* copy) const { destroy(copy); }

int ScheduleEntry::check_approval_except_actor(const char*) { return check_approval(); }

// ---- Hooks that the owner classes fill in ---------------------------------------------------

int ScheduleEntry::modify(DataStore*) { return kNoFile; }
int ScheduleEntry::remove(DataStore*) { return kNoFile; }
bool ScheduleEntry::allows_overlap() { return true; }
bool ScheduleEntry::is_visible_to(const UserRecord*) { return false; }
int ScheduleEntry::prepare_copy(ScheduleEntry*) { return -71; }
int ScheduleEntry::list_owner_in(bool) { return 0; }
void ScheduleEntry::unlist_owner_from(ScheduleEntry&) {}
int ScheduleEntry::copy_personal_attributes(ScheduleEntry&) { return 0; }
void ScheduleEntry::clear_personal_attributes() {}
bool ScheduleEntry::is_same_entry(const ScheduleEntry&) const { return false; }
void ScheduleEntry::owner_name(std::string& out) const { out.clear(); }
void ScheduleEntry::facility_name(std::string& out) const { out.clear(); }
int ScheduleEntry::file_in_list(DataObjectList&) { return 0; }
namespace {

// The display text of user `id`; empty when it cannot be loaded.
void user_name(int id, std::string& out) {
  out.clear();
  if (id <= 0) return;
  UserRecord user;
  if (user.load_by_id(id) != 0) return;
  no_throw([&] {
    out = user.display_text();
    return 0;
  });
}

}  // namespace

void ScheduleEntry::entry_user_name(const UserRecord*, std::string& out) const { user_name(entry.as_int(), out); }
void ScheduleEntry::creator_name(const UserRecord*, std::string& out) const {
  user_name(creuser.is_empty() || creuser.as_int() == 0 ? entry.as_int() : creuser.as_int(), out);
}
bool ScheduleEntry::not_exchanged() const { return true; }
int ScheduleEntry::sync_group_count() const { return 0; }
void ScheduleEntry::receive_extra_lists(ScheduleEntry&, bool) {}
void ScheduleEntry::give_extra_lists(ScheduleEntry&, bool) {}
int ScheduleEntry::compare_sync_lists(const ScheduleEntry&) const { return 0; }
int ScheduleEntry::compare_sync_lists_of(const ScheduleEntry&) const { return 0; }
void ScheduleEntry::disable_facility_rules() {}
bool ScheduleEntry::is_owner(const char*) const { return false; }
bool ScheduleEntry::entered_by_other() const { return false; }
bool ScheduleEntry::approvsts_is_0() const { return false; }
bool ScheduleEntry::approvreq_is_2() const { return false; }
bool ScheduleEntry::approvreq_is_1() const { return false; }
bool ScheduleEntry::foreign_and_approvsts_0() const { return false; }
bool ScheduleEntry::foreign_and_approvsts_2() const { return false; }
bool ScheduleEntry::owner_in_list(const DataObjectList&) const { return false; }
int ScheduleEntry::drop_refused_participants(ScheduleEntry&, const char*) { return 0; }
void ScheduleEntry::report_copy_conflict(const ScheduleEntry&) {}
void ScheduleEntry::free_index(DataObject* index) const { delete index; }
std::unique_ptr<DataObject> ScheduleEntry::new_index() const { return nullptr; }
void ScheduleEntry::remove_owner_from_own_list() {}
int ScheduleEntry::after_modify(DataStore&) { return 0; }
int ScheduleEntry::notice_on_add(DataStore&) { return 0; }
int ScheduleEntry::notice_on_modify(const ScheduleEntry*, DataStore&) { return 0; }
int ScheduleEntry::notice_on_delete(const ScheduleEntry&, DataStore*) { return 0; }
bool ScheduleEntry::has_alarm() const { return false; }
int ScheduleEntry::copy_for_alarm(ScheduleEntry&) const { return 0; }
int ScheduleEntry::fill_tag(DataObject&, const char*) { return 0; }
int ScheduleEntry::tag_on_add(DataStore&) { return 0; }
int ScheduleEntry::tag_on_modify(const ScheduleEntry*, DataStore&) { return 0; }
int ScheduleEntry::tag_on_delete(const ScheduleEntry*, DataStore*) { return 0; }
bool ScheduleEntry::has_tag_colour() const { return false; }
int ScheduleEntry::read_tag_id(DataFile&) { return 0; }
int ScheduleEntry::attach_settings(CalendarSettings* s) {
  if (s != nullptr) {
    const int months = s->keep_period().as_int();
    date_today(today);
    // Applied once: a second entry given the same settings gets no cutoff.
    s->keep_period().set_int(0);
    if (months != 0) {
      std::string oldest;
      date_add_months(today.c_str(), -months, oldest);
      oldest_date = int_reading(oldest.c_str());
    }
  }
  settings = s;
  return 0;
}
int ScheduleEntry::open_reservation_settings() { return 0; }
void ScheduleEntry::free_reservation_settings() {}
CalendarSettings* ScheduleEntry::open_facility_settings(bool) { return nullptr; }
void ScheduleEntry::free_facility_settings(CalendarSettings*) {}
bool ScheduleEntry::owner_missing_from(const ScheduleEntry&) const { return false; }
int ScheduleEntry::register_in_participant(const UserRecord*, DataStore&) { return 0; }
CalendarSettings* ScheduleEntry::open_schedule_settings() { return settings; }
void ScheduleEntry::free_schedule_settings(CalendarSettings*) {}
void ScheduleEntry::drop_sync_membership() {}
int ScheduleEntry::stamp_sync_source(ScheduleEntry&) { return 0; }
int ScheduleEntry::check_on_add(DataStore&) { return 0; }
int ScheduleEntry::check_on_modify(DataStore&, const char*, const char*, ScheduleEntry&) { return 0; }
int ScheduleEntry::check_on_remove(DataStore&, const char*, const char*, ScheduleEntry&) { return 0; }

// ---- The engine's tests on an entry ---------------------------------------------------------------

bool sched_occurs_on(const ScheduleEntry& entry, int date, int) {
  // The weekday is taken from the date itself.
  EntrySummary s;
  if (entry.make_summary(s) != 0) return false;
  return sched_summary_occurs_on(s, date);
}

bool sched_occurs_in_range(const ScheduleEntry& entry, int from, int to, bool exact) {
  if (from == 19980101 && to == kLastEngineDate) return true;
  const int start = entry.startdate.as_int();
  const int end = entry.enddate.is_empty() ? start : entry.enddate.as_int();
  const int kind = entry.repeat.as_int();
  if (kind == 4) return entry.occurs_between(from, to);
  if (kind >= 1 && kind <= 6) {
    const bool qualifies = field_text_is_2(entry.repeatlimit) ? (from <= end && start <= to) : to >= start;
    return qualifies && (!exact || entry.occurs_between(from, to));
  }
  return from <= end && start <= to;
}

}  // namespace tlv
