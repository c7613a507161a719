/*
 * Turns a schedule entry into the texts of its reminder. sched_build_notice first makes the query
 * and the recipient, then the subject, then the body from top to bottom: prefix, date and times,
 * event, place, memo. The body is set once and afterwards appended to, so the order of the calls
 * is the order of the lines. Failures come back as a non-zero code, and work and query may then be
 * partly filled.
 */
#include "schedule/schedule_notice.h"

#include <cstring>

#include "records/app_config.h"
#include "records/catalog.h"
#include "records/date_format.h"
#include "records/module_list.h"
#include "alarm/alarm_spool.h"
#include "schedule/schedule_entry.h"
#include "schedule/schedule_values.h"
#include "store/data_file.h"
#include "store/date_values.h"

namespace tlv {

namespace {

// "--" stands for no event, just as an empty text does. The text must not be null.
bool is_blank_event(const char* text) { return *text == '\0' || std::strcmp(text, "--") == 0; }

// A title or place is one line of the reminder.
std::string one_line_text(const char* text) {
  // Null becomes an empty text. Characters are replaced one for one, so "Room\r\n2" turns into
  // "Room  2" with two spaces.
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

// An empty text counts as success without touching the value.
int append(FieldValue& value, const std::string& text) { return text.empty() ? 0 : value.append(text.c_str()); }

}  // namespace

int sched_tag_link_query(const ScheduleEntry& entry, const char* user_id, std::string& out) {
  return no_throw([&] {
    out = std::string("sid=") + entry.id_text() + "&id=" + (user_id != nullptr ? user_id : "") + "&seldate=";
    return 0;
  });
}

// Both values are dereferenced, so neither may be null. With "--" and "plan" the line is the label
// and "plan"; with "Meet" and "plan" it ends in "Meet/plan".
int sched_notice_line(AlarmEntry& work, const char* label_key, const char* first, const char* second) {
  if (is_blank_event(first) && *second == '\0') return 0;
  return no_throw([&] {
    std::string line = sched_msg_text(label_key);
    if (is_blank_event(first)) {
      line += one_line_text(second);
    } else {
      line += one_line_text(first);
      if (*second != '\0') line += "/" + one_line_text(second);
    }
    line += "\n";
    return work.body.append(line.c_str());
  });
}

namespace {

// The module's name, the marks of an important or reserved entry, then the
// subject given, else the title and detail.
std::string notice_title(const ScheduleEntry& entry, int module, const char* subject) {
  std::string title;
  // For an unknown module both the name and its delimiter are left out, so the title does not open
  // with a stray delimiter.
  if (const ModuleEntry* m = app_module_entry(module)) title = std::string(m->name().c_str()) + sched_msg_text("comtitledelmit");
  if (std::strcmp(entry.rankflg.c_str(), "2") == 0) title += sched_msg_text("comxmailimportant");
  if (std::strcmp(entry.reserve.c_str(), "2") == 0) title += sched_msg_text("schxmailreserv");
  // A given subject replaces just the event and detail; the module name and the marks stay in
  // front of it.
  if (subject != nullptr && *subject != '\0') {
    title += subject;
  } else if (is_blank_event(entry.event.c_str())) {
    title += entry.detail.c_str();
  } else {
    title += entry.event.c_str();
    if (!entry.detail.is_empty()) title += std::string("/") + entry.detail.c_str();
  }
  return title;
}

// A one-off entry's span: start date and time, then the end date when it
// differs and the end time.
void append_span(const ScheduleEntry& entry, const std::string& sep, std::string& body) {
  std::string text;
  if (date_value_format_ymd(entry.startdate, text) == 0) body += text;
  if (!entry.starttime.is_empty() && time_value_format(entry.starttime, text) == 0) body += " " + text;
  // On one day the separator stands before the end time: date, start, separator, end. Over two
  // days it stands before the end date instead, and the end time follows without a second one.
  const bool same_day = entry.enddate.compare(entry.startdate.c_str()) == 0;
  if (!same_day && date_value_format_ymd(entry.enddate, text) == 0) body += sep + text + " ";
  if (!entry.endtime.is_empty() && time_value_format(entry.endtime, text) == 0) {
    body += (same_day ? sep : std::string()) + text;
  }
}

// A series' occurrence: the reminder's date, then the times on a line of their own.
void append_occurrence(const ScheduleEntry& entry, const FieldValue& date, const std::string& sep,
                       std::string& body) {
  std::string text;
  DateValue when;
  // A date that cannot be set or formatted is left out, while the times still follow.
  if (when.set(date.c_str()) == 0 && date_value_format_ymd(when, text) == 0) body += text;
  if (entry.starttime.is_empty() && entry.endtime.is_empty()) return;
  body += std::string("\n") + sched_msg_text("schedulemailtime");
  if (!entry.starttime.is_empty() && time_value_format(entry.starttime, text) == 0) body += text;
  if (!entry.endtime.is_empty() && time_value_format(entry.endtime, text) == 0) body += sep + text;
}

}  // namespace

int sched_build_notice(const ScheduleEntry& entry, AlarmEntry& work, int module, const char* owner_id,
                       const FieldValue& date, std::string& query, const char* subject, const char* prefix) {
  if (int rc = sched_tag_link_query(entry, owner_id, query); rc != 0) return rc;
  if (int rc = work.recipients.set(owner_id); rc != 0) return rc;
  return no_throw([&]() -> int {
    const std::string title = notice_title(entry, module, subject);
    // Flattened as a whole, since line breaks may come from the event, the detail or the given
    // subject.
    if (int rc = work.subject.set(one_line_text(title.c_str()).c_str()); rc != 0) return rc;
    if (int rc = work.body.set(prefix != nullptr ? prefix : ""); rc != 0) return rc;
    std::string body = sched_msg_text("schedulemaildate");
    const std::string sep = sched_msg_text("schxfromto");
    // A series needs the date handed in, because its own startdate names the first occurrence and
    // not the one being announced.
    if (entry.repeat.is_empty() || entry.repeat.kind() == RepeatKind::OneOff) {
      append_span(entry, sep, body);
    } else {
      append_occurrence(entry, date, sep, body);
    }
    body += "\n";
    if (int rc = append(work.body, body); rc != 0) return rc;
    if (int rc = sched_notice_line(work, "schedulemailevent", entry.event.c_str(), entry.detail.c_str()); rc != 0)
      return rc;
    if (int rc = sched_notice_line(work, "schedulemailplace", entry.place.c_str(), entry.other.c_str()); rc != 0)
      return rc;
    // The memo keeps its line breaks. The lines before it end in a newline, so this one leaves a
    // blank line between them and the memo.
    return append(work.body, std::string("\n") + entry.memo.c_str());
  });
}

}  // namespace tlv
