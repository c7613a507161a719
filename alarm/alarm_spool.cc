/*
 * Files, removes and replaces reminders as lines in per-minute spool files and keeps each user's
 * key list in step. An operation opens the user index, works out its moments, locks the minute
 * indexes in ascending order and holds the existing spool files, then edits them, writes the user
 * index and commits or puts back through finish. The state of that run lives in one Work object,
 * whose store may be the caller's. Reading goes the other way: a key names the minute file and the
 * id, and the file is scanned for that entry.
 */
#include "alarm/alarm_spool.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "alarm/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr std::size_t kReadChunk = 8192;

// CR, LF and TAB would end or split a spool line: a text from a form
// becomes one field of one line.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Working byte by byte is enough here: a Shift_JIS trail byte is 0x40 or above, so half of a
    // character is never taken for CR, LF or TAB.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

// The first byte alone tells the lines apart: a TAB starts a body line, a line end means a blank
// line, and anything else opens a new entry.
bool is_header(std::string_view line) {
  return !line.empty() && line[0] != '\t' && line[0] != '\r' && line[0] != '\n';
}

// The line without its LF and a CR before it.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The header's TAB-separated fields; the last one runs to the line end.
std::vector<std::string_view> header_fields(std::string_view line) {
  line = without_line_end(line);
  std::vector<std::string_view> out;
  // At most six splits give seven fields, as many as parse_header has targets for. A further TAB
  // stays inside the seventh field, and a short line simply gives fewer fields.
  while (out.size() < 6) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    out.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  out.push_back(line);
  return out;
}

// Where the next recipient chunk ends: the rest when it fits, else before
// the last comma within the limit (skip is then 1), else on the last
// character boundary within it.
std::size_t recipient_cut(std::string_view rest, std::size_t& skip) {
  skip = 0;
  if (rest.size() <= kAlarmRecipientsMax) return rest.size();
  std::size_t comma = std::string_view::npos;
  std::size_t boundary = 0;
  // The scan goes by whole characters, so the boundary never falls inside a two-byte one. With 600
  // bytes and commas at 300 and 505 the chunk ends at 505 and the next begins at 506; without a
  // comma it ends at 511, or at 510 when a two-byte character starts there.
  for (std::size_t i = 0; i < kAlarmRecipientsMax;) {
    const std::size_t width = sjis_char_length(rest, i);
    if (i + width > kAlarmRecipientsMax) break;
    if (rest[i] == ',') comma = i;
    i += width;
    boundary = i;
  }
  if (comma != std::string_view::npos) {
    skip = 1;
    return comma;
  }
  return boundary;
}

}  // namespace

// "20240510083000" gives scheduler/alarm/2024/0510/08/30. The seconds are dropped, and only the
// length is checked, not that the characters are digits.
std::string alarm_minute_dir(const std::string& moment) {
  if (moment.size() != 14) return {};
  return "scheduler/alarm/" + moment.substr(0, 4) + "/" + moment.substr(4, 4) + "/" + moment.substr(8, 2) + "/" +
         moment.substr(10, 2);
}

// ---- The work of one operation ---------------------------------------------------

// One minute an operation touches: its index held by the store, its spool
// file and that file's backup.
struct AlarmEntry::Slot {
  std::string moment;
  std::string spool_path;
  bool existed = false;
  std::unique_ptr<AlarmMinuteIndex> index;
  std::unique_ptr<AlarmEntry> spool;  // the spool file, held by the work's store
};

struct AlarmEntry::Work {
  // All work goes through the reference `store`: the caller's store when there is one, else `own`.
  // Because `own` is declared first, it exists by the time the reference is bound to it.
  explicit Work(DataStore* outer) : store(outer != nullptr ? *outer : own) {}
  DataStore own;
  DataStore& store;
  UserAlarmIndex index;
  std::vector<Slot> slots;  // by moment, ascending: the order they are locked in

  // The slot of a moment that was added.
  Slot& slot(const std::string& m) {
    // The result is not checked against m, so m must have gone through add_slots before. The
    // reference holds only until another slot is inserted, which is why the operations collect all
    // moments before they lock or edit.
    return *std::lower_bound(slots.begin(), slots.end(), m,
                             [](const Slot& s, const std::string& v) { return s.moment < v; });
  }
  // Merges moments into the sorted slots and skips those already present, so a minute shared by
  // old and new reminders is locked once. Adding 0900, 0830 and 0900 of one day leaves two slots,
  // 0830 then 0900.
  int add_slots(const std::vector<std::string>& moments, int type) {
    return no_throw([&] {
      for (const std::string& m : moments) {
        auto it = std::lower_bound(slots.begin(), slots.end(), m,
                                   [](const Slot& s, const std::string& v) { return s.moment < v; });
        if (it != slots.end() && it->moment == m) continue;
        Slot slot;
        slot.moment = m;
        slot.spool_path = app_data_path(alarm_minute_dir(m) + "/" + std::to_string(type));
        slots.insert(it, std::move(slot));
      }
      return 0;
    });
  }
};

// ---- AlarmEntry ------------------------------------------------------------------

AlarmEntry::AlarmEntry() = default;

AlarmEntry::~AlarmEntry() { close_spool(); }

void AlarmEntry::clear() {
  user_id.reset();
  query.reset();
  recipients.reset();
  number.reset();
  subject.reset();
  body.reset();
}

namespace {

AlarmSourceReset g_source_reset = nullptr;

}  // namespace

// The hook is one pointer for the whole process: a later call replaces it, and null makes
// reset_source_reminder return 0 without doing anything.
void alarm_set_source_reset(AlarmSourceReset reset) { g_source_reset = reset; }

int AlarmEntry::reset_source_reminder(const AlarmEntry& removed, DataStore& store) {
  return g_source_reset != nullptr ? g_source_reset(removed, store) : 0;
}

// The store also uses this path: hold_spool hands it an AlarmEntry that carries only type and
// moment to name the spool file.
int AlarmEntry::path(std::string& out) const {
  if (moment.is_empty() || type.is_empty()) return kNoOwner;
  const std::string dir = alarm_minute_dir(moment.c_str());
  if (dir.empty()) return kNoOwner;
  return no_throw([&] {
    out = dir + "/" + type.c_str();
    return 0;
  });
}

// The buffered bytes must go with the file, or the next file opened would begin with the unread
// rest of this one.
void AlarmEntry::close_spool() {
  spool_.close();
  pending_.clear();
  spool_pos_ = 0;
}

int AlarmEntry::set_source(int type_number, int kind_number, const char* user, const char* source_query) {
  if (int rc = type.set_int(type_number); rc != 0) return rc;
  if (int rc = kind.set_int(kind_number); rc != 0) return rc;
  if (int rc = user_id.set(user); rc != 0) return rc;
  return query.set(source_query);
}

// Joins moment, type, id, kind and query, as in "20240510083000_2_17_1_" followed by the query.
// The id is part of the key, so it has to be set before this is called.
int AlarmEntry::make_key() {
  return no_throw([&] {
    const std::string key = std::string(moment.c_str()) + "_" + type.c_str() + "_" + std::to_string(id()) + "_" +
                            kind.c_str() + "_" + query.c_str();
    return set_key(key.c_str());
  });
}

int AlarmEntry::parse_key() {
  return no_throw([&]() -> int {
    std::string_view rest(key().c_str());
    std::string part[4];
    // Only the first four underscores separate; the query comes last and may hold more of them, so
    // "20240510083000_2_17_1_a_b" gives the query "a_b". The parts are collected before any field
    // is set, so a missing separator leaves the entry as it was.
    for (std::string& p : part) {
      const std::size_t sep = rest.find('_');
      if (sep == std::string_view::npos) return kNoOwner;
      p = rest.substr(0, sep);
      rest.remove_prefix(sep + 1);
    }
    if (int rc = moment.set(part[0].c_str()); rc != 0) return rc;
    if (int rc = type.set(part[1].c_str()); rc != 0) return rc;
    if (int rc = set_id_text(part[2].c_str()); rc != 0) return rc;
    if (int rc = kind.set(part[3].c_str()); rc != 0) return rc;
    return query.set(std::string(rest).c_str());
  });
}

int AlarmEntry::occurrence_time(const char* date, const char* time, const AlarmSettings& settings, int i,
                                const char* given) {
  if (given != nullptr && *given != '\0') return moment.set(given);
  if (date == nullptr || *date == '\0' || time == nullptr || *time == '\0') return kMissingArgument;
  return no_throw([&] {
    std::string at;
    // One day is 1440 minutes. For 20240510 at 0900 with a lead of 30, i = 1 adds 1440 - 30 = 1410
    // minutes, giving 202405110830 and, with the seconds, "20240511083000".
    datetime_add_minutes((std::string(date) + time).c_str(), i * 1440 - settings.alarmtime.as_int(), at);
    return moment.set((at + "00").c_str());
  });
}

// Kind and user are compared as numbers and the query as text. Type and moment are left out
// because rewrite_one compares only entries of one spool file, where both are the same.
bool AlarmEntry::same_source(const AlarmEntry& other) const {
  return kind.as_int() == other.kind.as_int() && user_id.as_int() == other.user_id.as_int() &&
         query.compare(other.query.c_str()) == 0;
}

// ---- Writing and reading entries ----------------------------------------------------

int AlarmEntry::write_header(const std::string& chunk) {
  return no_throw([&] {
    char number_text[16];
    // Zero-padded to nine digits: 42 is written as "000000042".
    std::snprintf(number_text, sizeof number_text, "%09d", number.as_int());
    const std::string line = std::to_string(id()) + "\t" + kind.c_str() + "\t" + user_id.c_str() + "\t" +
                             one_line(query.c_str()) + "\t" + one_line(chunk) + "\t" + number_text + "\t" +
                             one_line(subject.c_str()) + "\r\n";
    // The reader takes lines of kAlarmLineMax bytes with their LF.
    if (line.size() - 1 > kAlarmLineMax) return kAlarmLineTooLong;
    return file_write_all(writing_ ? *writing_ : spool_, line.data(), line.size()) == 0 ? 0 : kAlarmSpoolWriteFailed;
  });
}

// Writes each body line behind a TAB and with CRLF, so no body text can look like a header:
// "a\n\nb" becomes TAB a, a lone TAB, and TAB b. The text is built in full first, so a line that
// is too long stops it before any of the body is written. An empty body writes nothing.
int AlarmEntry::write_body() {
  return no_throw([&] {
    std::string out;
    std::string_view rest(body.c_str());
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() + 1 >= kAlarmLineMax + 1) return kAlarmLineTooLong;
      out += '\t';
      out += line;
      out += "\r\n";
    }
    if (out.empty()) return 0;
    return file_write_all(writing_ ? *writing_ : spool_, out.data(), out.size()) == 0 ? 0 : kAlarmSpoolWriteFailed;
  });
}

int AlarmEntry::write_entry(UserAlarmIndex* index) {
  if (*id_text() == '\0' || kind.is_empty() || user_id.is_empty() || query.is_empty() || recipients.is_empty()) {
    return kMissingArgument;
  }
  if (!(writing_ ? *writing_ : spool_).is_open()) return kAlarmSpoolOpenFailed;
  return no_throw([&]() -> int {
    const std::string all = recipients.c_str();
    std::string_view rest(all);
    // The first chunk takes the id the caller has set and each further one the next id, so
    // afterwards id() is the last id used; file_entries stores that as the minute's counter.
    for (bool first = true;; first = false) {
      if (!first) {
        if (int rc = set_id(id() + 1); rc != 0) return rc;
      }
      std::size_t skip = 0;
      const std::size_t cut = recipient_cut(rest, skip);
      // True only when the rest fits as a whole. Otherwise at least one byte remains after cut and
      // skip, so the last entry does not end up without recipients.
      const bool last = cut == rest.size();
      if (int rc = write_header(std::string(rest.substr(0, cut))); rc != 0) return rc;
      if (int rc = write_body(); rc != 0) return rc;
      if (index != nullptr) {
        // The key is rebuilt for each chunk since the id has moved on. The index is changed in
        // memory only; the operation writes it at its end.
        if (int rc = make_key(); rc != 0) return rc;
        if (int rc = index->insert(key().c_str(), nullptr); rc != 0) return rc;
      }
      if (last) return 0;
      rest.remove_prefix(cut + skip);
    }
  });
}

int AlarmEntry::open_spool_for_read() {
  close_spool();
  std::string relative;
  if (int rc = path(relative); rc != 0) return rc;
  const platform::Err e =
      platform::open_file(app_data_path(relative), platform::Share::R, platform::Disposition::OpenExisting, spool_);
  // The minute's directory may be absent as well as the file; both mean that nothing is spooled
  // there, which callers treat differently from a failed open.
  if (e == platform::Err::NotFound || e == platform::Err::PathNotFound) return kMissing;
  return e == platform::Err::None ? 0 : kAlarmSpoolOpenFailed;
}

// The next line of the open spool file with its line end; 1, 0 at the end,
// kAlarmSpoolOpenFailed on a read error.
int AlarmEntry::read_line(std::string& line) {
  // Takes one line from pending_ and reads another chunk only when no LF is buffered. Bytes left
  // at the end of the file without an LF count as a last line, so a result of 1 means the line is
  // not empty.
  return no_throw([&] {
    for (;;) {
      const std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        line.assign(pending_, 0, lf + 1);
        pending_.erase(0, lf + 1);
        return 1;
      }
      char buf[kReadChunk];
      const long got = spool_.read(buf, sizeof buf);
      if (got < 0) return kAlarmSpoolOpenFailed;
      if (got == 0) {
        line.swap(pending_);
        // After the swap pending_ holds the caller's previous line; without this clear it would be
        // read again as new input.
        pending_.clear();
        return line.empty() ? 0 : 1;
      }
      pending_.append(buf, static_cast<std::size_t>(got));
    }
  });
}

int AlarmEntry::parse_header(const std::string& line, AlarmEntry& out) const {
  const std::vector<std::string_view> f = header_fields(line);
  // The first target is null because field 0 is the id, which is set through set_id_text. Fields
  // missing from the line leave `out` untouched, so callers pass in an entry that is fresh or has
  // been cleared.
  FieldValue* targets[] = {nullptr, &out.kind, &out.user_id, &out.query, &out.recipients, &out.number, &out.subject};
  for (std::size_t i = 0; i < f.size() && i < 7; ++i) {
    const std::string text(f[i]);
    const int rc = i == 0 ? out.set_id_text(text.c_str()) : targets[i]->set(text.c_str());
    if (rc != 0) return rc;
  }
  return 0;
}

// Reads one header and the body lines after it, stopping at the next header or the end of the
// file. The last entry is returned with 0, and the call after it finds nothing, closes the file
// and returns kMissing.
int AlarmEntry::read_next(AlarmEntry& out) {
  if (!spool_.is_open()) return kMissing;
  return no_throw([&]() -> int {
    out.clear();
    out.type = type;
    out.moment = moment;
    bool have_header = false;
    std::string line;
    for (;;) {
      const int got = read_line(line);
      if (got < 0) return got;
      if (got == 0) break;
      if (line[0] == '\t') {
        // Body lines before the first header belong to no entry and are passed over.
        if (!have_header) continue;
        std::string_view text = without_line_end(std::string_view(line).substr(1));
        std::string piece(text);
        // The stored CRLF becomes a plain LF, so TAB "Hello" CRLF adds "Hello\n" to the body. A
        // last line cut off without an LF gets none.
        if (line.back() == '\n') piece += '\n';
        if (int rc = out.body.append(piece.c_str()); rc != 0) return rc;
        continue;
      }
      if (!is_header(line)) continue;
      if (have_header) {
        // Putting the header back in front of the buffered bytes lets the following call read it
        // as its first line.
        pending_.insert(0, line);  // the next entry starts here
        return 0;
      }
      if (int rc = parse_header(line, out); rc != 0) return rc;
      have_header = true;
    }
    if (have_header) return 0;
    close_spool();
    return kMissing;
  });
}

int AlarmEntry::find_by_key(AlarmEntry& wanted) {
  if (int rc = wanted.parse_key(); rc != 0) return rc;
  // Saved because read_next overwrites the id with that of each entry it passes; a failed search
  // puts it back, so `wanted` still names the entry that was asked for.
  const int wanted_id = wanted.id();
  bool fresh = false;
  // If the file of the same minute and type is already open, the search goes on from the current
  // position, which makes keys in ascending id order a single pass over the file.
  if (!spool_.is_open() || type.compare(wanted.type.c_str()) != 0 || moment.compare(wanted.moment.c_str()) != 0) {
    type = wanted.type;
    moment = wanted.moment;
    if (int rc = open_spool_for_read(); rc != 0) return rc;
    fresh = true;
  }
  for (;;) {
    wanted.clear();
    int rc = read_next(wanted);
    // A search that started midway gets one restart. After finding id 3, a search for id 1 runs to
    // the end, reopens the file and finds it; `fresh` then stops a second restart, so an absent id
    // ends in kMissing.
    if (rc == kMissing && !fresh) {
      // Keys out of id order: once more from the start of the file.
      if (int again = open_spool_for_read(); again != 0) return again;
      fresh = true;
      rc = read_next(wanted);
    }
    if (rc != 0) {
      wanted.set_id(wanted_id);
      return rc;
    }
    if (wanted.id() == wanted_id) return 0;
  }
}

// Reverses occurrence_time: a key at "20240510083000" with a lead of 30 gives 202405100900 and so
// "0900". Any day of the series gives the same time of day, so the first match will do. The
// settings must carry the lead time the reminders were filed with. The user is not compared, since
// the index belongs to one user.
int AlarmEntry::find_event_time(UserAlarmIndex& index, const AlarmSettings& settings, std::string& time) {
  return no_throw([&]() -> int {
    for (int i = 0; i < index.count(); ++i) {
      const char* text = index.text_at(i);
      if (text == nullptr) continue;
      AlarmEntry probe;
      if (int rc = probe.set_key(text); rc != 0) return rc;
      if (int rc = probe.parse_key(); rc != 0) return rc;
      if (probe.kind.as_int() != kind.as_int() || probe.query.compare(query.c_str()) != 0) continue;
      std::string event;
      datetime_add_minutes(std::string(probe.moment.c_str()).substr(0, 12).c_str(), settings.alarmtime.as_int(),
                           event);
      time = event.size() >= 12 ? event.substr(8, 4) : std::string();
      return 0;
    }
    return kMissing;
  });
}

// ---- The transaction ------------------------------------------------------------------

namespace {

// A file that an earlier filing of the same transaction holds already (two
// reminders of one minute, or of one user) is shared with it.
int join_or_open(DataStore& store, DataObject& object, bool unparsed) {
  if (store.join_open(object) >= 0) return 0;
  return unparsed ? store.open_update_unparsed(object) : store.open_update_or_create(object);
}

}  // namespace

// Sets the source on this entry, then opens the user index before any minute index, as the lock
// order demands. Details stay off, so that loading the keys does not look each one up in the
// spool.
int AlarmEntry::begin(Work& work, int type_number, int kind_number, const char* user, const char* source_query) {
  if (int rc = set_source(type_number, kind_number, user, source_query); rc != 0) return rc;
  work.store.set_retry(retry_);
  work.index.set_load_details(false);
  if (int rc = work.index.set_id(user_id.as_int()); rc != 0) return rc;
  if (int rc = join_or_open(work.store, work.index, false); rc != 0) return rc;
  DataFile* file = nullptr;
  if (int rc = work.store.file_of(work.index, file); rc < 0) return rc;
  // A joined file may have been read already by an earlier operation of the transaction, so the
  // keys are taken again from its start.
  file->rewind();
  return work.index.read_fields(*file);
}

// occurrence_time leaves its result in this entry's moment, from where it is copied. The list
// keeps the moments of this one event, while the slots collect those of all events in the
// operation.
int AlarmEntry::add_moments(Work& work, const Occurrences& event, std::vector<std::string>& moments) {
  int rc = no_throw([&] {
    for (int i = 0; i < event.count; ++i) {
      const int code = occurrence_time(event.date, event.time, event.settings, i, event.given);
      if (code != 0) return code;
      moments.push_back(moment.c_str());
    }
    return 0;
  });
  return rc == 0 ? work.add_slots(moments, type.as_int()) : rc;
}

// The slots are sorted, so walking them in order keeps the ascending lock order. On a failure the
// locks already taken stay with the store until finish or the caller's store ends them.
int AlarmEntry::lock_minutes(Work& work) {
  for (Slot& slot : work.slots) {
    slot.index.reset(new (std::nothrow) AlarmMinuteIndex());
    if (!slot.index) return kNoMemory;
    if (int rc = slot.index->moment.set(slot.moment.c_str()); rc != 0) return rc;
    if (int rc = join_or_open(work.store, *slot.index, false); rc != 0) return rc;
  }
  return 0;
}

// Does nothing for a slot already held, so file_entries can call it for every minute and it acts
// only for a file hold_spools did not find. Type and moment must be set before the store is asked,
// because path() needs both.
int AlarmEntry::hold_spool(Work& work, Slot& slot) {
  if (slot.spool) return 0;
  slot.spool.reset(new (std::nothrow) AlarmEntry());
  if (!slot.spool) return kNoMemory;
  slot.spool->type = type;
  if (int rc = slot.spool->moment.set(slot.moment.c_str()); rc != 0) return rc;
  return join_or_open(work.store, *slot.spool, true);
}

// The handle stays the store's property: it is used for reading and writing but not closed here.
// Null means the spool is not held.
platform::File* AlarmEntry::held_spool(Work& work, Slot& slot) {
  DataFile* file = nullptr;
  if (!slot.spool || work.store.file_of(*slot.spool, file) < 0) return nullptr;
  return &file->handle();
}

int AlarmEntry::guard_spool(Work& work, Slot& slot, std::int64_t from) {
  DataFile* file = nullptr;
  if (!slot.spool || work.store.file_of(*slot.spool, file) < 0) return kAlarmSpoolOpenFailed;
  return file->before_write(from);
}

// The spool files that exist are held (and backed up) by the store beside
// the minute indexes: a failure, or the death of the process, puts them
// back with the indexes. One still missing is created when filed to.
int AlarmEntry::hold_spools(Work& work) {
  for (Slot& slot : work.slots) {
    // Nobody creates it meanwhile: every writer holds the minute index.
    if (!platform::exists(slot.spool_path)) continue;
    // rewrite_one relies on this flag to pass over minutes that had no spool file when the
    // operation began.
    slot.existed = true;
    if (int rc = hold_spool(work, slot); rc != 0) return rc;
  }
  return 0;
}

// Appends the entry to each minute's spool with ids that follow the minute's counter: with 16
// stored and recipients split in two, ids 17 and 18 are used and 18 is saved. Removal does not
// lower the counter, so the id of a removed entry is not given out again.
int AlarmEntry::file_entries(Work& work, const std::vector<std::string>& moments) {
  for (const std::string& m : moments) {
    Slot& slot = work.slot(m);
    DataFile* file = nullptr;
    if (int rc = work.store.file_of(*slot.index, file); rc < 0) return rc;
    file->rewind();
    const int last = file->read_lastid();
    if (int rc = moment.set(slot.moment.c_str()); rc != 0) return rc;
    close_spool();
    // kBusy goes through unchanged so that the caller can tell a held file from one that cannot be
    // opened.
    if (int rc = hold_spool(work, slot); rc != 0) return rc == kBusy ? rc : kAlarmSpoolOpenFailed;
    // Appending leaves the old bytes alone, hence INT64_MAX; the call still has to come before the
    // first write.
    if (int rc = guard_spool(work, slot, INT64_MAX); rc != 0) return rc;
    platform::File* spool = held_spool(work, slot);
    if (spool == nullptr) return kAlarmSpoolOpenFailed;
    const std::int64_t end = spool->size();
    if (end < 0 || spool->seek(end) != platform::Err::None) return kAlarmSpoolOpenFailed;
    if (int rc = set_id(last + 1); rc != 0) return rc;
    writing_ = spool;
    const int written = write_entry(&work.index);
    // Cleared before the result is looked at, so that a failed write does not leave this entry
    // pointing at the store's handle.
    writing_ = nullptr;
    if (written != 0) return written;
    if (int rc = slot.index->set_counter(std::to_string(id()).c_str()); rc != 0) return rc;
    if (int rc = work.store.save_record(*slot.index, 1, nullptr); rc != 0) return rc;
  }
  return 0;
}

// Reads the spool into memory, copies all but the source's entries to `kept` and writes that back.
// Each entry left out is also taken from the user index. The file is not touched until every line
// has been handled, so an error while removing keys or resetting sources comes before the
// truncation.
int AlarmEntry::rewrite_one(Work& work, Slot& slot) {
  if (!slot.existed) return 0;  // no spool file: nothing of the source in it
  if (int rc = moment.set(slot.moment.c_str()); rc != 0) return rc;
  return no_throw([&]() -> int {
    platform::File* spool = held_spool(work, slot);
    if (spool == nullptr || spool->seek(0) != platform::Err::None) return kAlarmSpoolOpenFailed;
    std::string old;
    for (char buf[kReadChunk];;) {
      const long got = spool->read(buf, sizeof buf);
      if (got < 0) return kAlarmSpoolOpenFailed;
      if (got == 0) break;
      old.append(buf, static_cast<std::size_t>(got));
    }
    DataFile* index_file = nullptr;
    if (int rc = work.store.file_of(work.index, index_file); rc < 0) return rc;
    std::string kept;
    kept.reserve(old.size());
    bool leaving_out = false;
    for (std::size_t pos = 0; pos < old.size();) {
      std::size_t lf = old.find('\n', pos);
      std::size_t next = lf == std::string::npos ? old.size() : lf + 1;
      std::string_view line(old.data() + pos, next - pos);
      pos = next;
      if (is_header(line)) {
        AlarmEntry entry;
        entry.type = type;
        entry.moment = moment;
        // The flag holds until the next header and so covers the body lines of the entry. A header
        // that cannot be parsed counts as someone else's and is kept with its body.
        leaving_out = parse_header(std::string(line), entry) == 0 && same_source(entry);
        if (leaving_out) {
          // Every entry of the source goes: a long recipient list split it.
          if (int rc = entry.make_key(); rc != 0) return rc;
          // The key leaves both the loaded list and the stored record, so the two agree when the
          // index is written at the end.
          work.index.remove(entry.key().c_str());
          index_file->rewind();
          if (int rc = work.store.remove_item_value(work.index, entry.key().c_str(), false); rc != 0) return rc;
          if (reset_source_) {
            if (int rc = reset_source_reminder(entry, work.store); rc != 0) return rc;
          }
          continue;
        }
      } else if (leaving_out && line[0] == '\t') {
        continue;
      }
      kept.append(line);
    }
    // Must come before the truncation: from position 0 the store saves the whole old content,
    // which a rollback needs.
    if (int rc = guard_spool(work, slot, 0); rc != 0) return rc;
    if (spool->truncate(0) != platform::Err::None || spool->seek(0) != platform::Err::None) {
      return kAlarmSpoolWriteFailed;
    }
    // With no entry left the file stays in place with zero bytes; it is not deleted.
    if (!kept.empty() && file_write_all(*spool, kept.data(), kept.size()) != 0) return kAlarmSpoolWriteFailed;
    return 0;
  });
}

int AlarmEntry::rewrite_without(Work& work, const std::vector<std::string>& moments) {
  for (const std::string& m : moments) {
    if (int rc = rewrite_one(work, work.slot(m)); rc != 0) return rc;
  }
  return 0;
}

// Each operation that has begun ends here, whether it succeeded or not. `unchanged` matters only
// in a caller's store, where it keeps a result such as kMissing from failing the whole
// transaction.
int AlarmEntry::finish(Work& work, int rc, bool unchanged) {
  close_spool();
  if (outer_ != nullptr) {
    // The caller's store commits or puts back everything together.
    if (rc != 0 && !unchanged) work.store.mark_failed();
    return rc;
  }
  if (rc != 0) {
    work.store.mark_failed();
    // rc is the answer; a restore that fails leaves its backup, which the
    // next open finishes.
    (void)work.store.close_all_files();
    return rc;
  }
  // Every file commits as one, or every file is put back and that is the
  // answer. A record left after the commit point undoes nothing.
  return work.store.commit_all();
}

int AlarmEntry::add_series(int type_number, int kind_number, const char* user, const char* source_query,
                           const char* event_date, const char* event_time, AlarmSettings& settings) {
  if (!settings.is_on()) return 0;
  // A stored count of 0 is changed to "1" in the caller's settings here. Switch and count are
  // checked before Work exists, so these early returns open no file.
  const int n = settings.effective_count();
  if (n < 0) return n;
  Work work(outer_);
  std::vector<std::string> slots;
  int rc = begin(work, type_number, kind_number, user, source_query);
  if (rc == 0) {
    rc = add_moments(work, {.date = event_date, .time = event_time, .settings = settings, .count = n}, slots);
  }
  if (rc == 0) rc = lock_minutes(work);
  if (rc == 0) rc = hold_spools(work);
  if (rc == 0) rc = file_entries(work, slots);
  if (rc == 0) rc = work.store.write_object(work.index);
  return finish(work, rc);
}

// A given moment removes that one reminder and needs no event time. Otherwise the time of day
// comes from the user's keys and every occurrence from the event date on is visited.
int AlarmEntry::remove_series(int type_number, int kind_number, const char* user, const char* source_query,
                              const char* event_date, AlarmSettings& settings, const char* given) {
  if (!settings.is_on()) return 0;
  const bool one = given != nullptr && *given != '\0';
  const int n = one ? 1 : settings.effective_count();
  if (n < 0) return n;
  Work work(outer_);
  std::vector<std::string> slots;
  std::string time;
  int rc = begin(work, type_number, kind_number, user, source_query);
  if (rc == 0 && !one) {
    rc = find_event_time(work.index, settings, time);
    if (rc == kMissing) {
      finish(work, rc, true);  // nothing of the source was filed
      return 0;
    }
  }
  if (rc == 0) {
    rc = add_moments(
        work, {.date = event_date, .time = time.c_str(), .settings = settings, .count = n, .given = given}, slots);
  }
  if (rc == 0) rc = lock_minutes(work);
  if (rc == 0) rc = hold_spools(work);
  if (rc == 0) rc = rewrite_without(work, slots);
  if (rc == 0) rc = work.store.write_object(work.index);
  rc = finish(work, rc);
  // In a caller's store kMissing is passed on instead, because finish has already marked that
  // store as failed.
  return rc == kMissing && outer_ == nullptr ? 0 : rc;  // nothing of the source was filed
}

// Works out the new and the old moments before locking anything, so the ascending lock order
// covers both sets together. Both counts are checked even when one switch is off, so a count out
// of range in either settings stops the operation.
int AlarmEntry::replace_series(int type_number, int kind_number, const char* user, const char* source_query,
                               const char* old_date, AlarmSettings& old_settings, const char* new_date,
                               const char* new_time, AlarmSettings& new_settings) {
  const bool filing = new_settings.is_on();
  bool removing = old_settings.is_on();
  if (!filing && !removing) return 0;
  const int n_new = new_settings.effective_count();
  const int n_old = old_settings.effective_count();
  if (n_new < 0) return n_new;
  if (n_old < 0) return n_old;
  Work work(outer_);
  std::vector<std::string> new_slots;
  std::vector<std::string> old_slots;
  int rc = begin(work, type_number, kind_number, user, source_query);
  if (rc == 0 && filing) {
    rc = add_moments(work, {.date = new_date, .time = new_time, .settings = new_settings, .count = n_new},
                     new_slots);
  }
  if (rc == 0 && removing) {
    std::string old_time;
    rc = find_event_time(work.index, old_settings, old_time);
    if (rc == kMissing) {
      // Without old keys the call becomes plain filing, or ends just below when the new switch is
      // off too.
      removing = false;  // nothing filed for the old event
      rc = 0;
    } else if (rc == 0) {
      rc = add_moments(work, {.date = old_date, .time = old_time.c_str(), .settings = old_settings, .count = n_old},
                       old_slots);
    }
  }
  if (rc == 0 && work.slots.empty()) {
    finish(work, kMissing, true);  // nothing to file or remove: the index as it was
    return 0;
  }
  if (rc == 0) rc = lock_minutes(work);
  if (rc == 0) rc = hold_spools(work);
  // Removal comes first: new entries carry the same kind, user and query, so in a minute common to
  // both lists a later rewrite would take them out again.
  if (rc == 0 && removing) rc = rewrite_without(work, old_slots);
  if (rc == 0 && filing) rc = file_entries(work, new_slots);
  if (rc == 0) rc = work.store.write_object(work.index);
  return finish(work, rc);
}

// ---- AlarmMinuteIndex -------------------------------------------------------------------

int AlarmMinuteIndex::path(std::string& out) const {
  const std::string dir = alarm_minute_dir(moment.c_str());
  if (dir.empty()) return kNoOwner;
  return no_throw([&] {
    out = dir + "/index";
    return 0;
  });
}

// ---- UserAlarmIndex -----------------------------------------------------------------------

UserAlarmIndex::UserAlarmIndex() { set_allow_duplicates(false); }

int UserAlarmIndex::set_field(const char* key, const char* text) {
  if (key_equals(key, "srch_key")) return srch_key.set(text);
  return kUnknownKey;
}

int UserAlarmIndex::path(std::string& out) const {
  if (id() == 0) return kNoOwner;
  return no_throw([&] {
    out = "user/" + std::to_string(id()) + "/alarm/index";
    return 0;
  });
}

// Items are made as AlarmEntry, which is what lets the cast in entry() succeed; null when memory
// runs out.
std::unique_ptr<DataObject> UserAlarmIndex::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) AlarmEntry());
}

AlarmEntry* UserAlarmIndex::entry(int i) const { return dynamic_cast<AlarmEntry*>(item(i)); }

int UserAlarmIndex::read_fields(DataFile& file) {
  if (int rc = TextLineList::read_fields(file); rc != 0) return rc;
  if (!load_details()) return 0;
  // One reader serves all keys, so neighbouring keys of the same minute are found without
  // reopening the spool file.
  AlarmEntry work;
  for (int i = 0; i < count();) {
    AlarmEntry* e = entry(i);
    if (e == nullptr) {
      ++i;
      continue;
    }
    const int rc = work.find_by_key(*e);
    if (rc != 0 && rc != kMissing) return rc;
    bool keep = rc == 0;
    if (keep && !srch_key.is_empty_list()) {
      keep = false;
      // The loop runs on to the null even after a match, so that next() is not left in the middle
      // of the word list when the following entry is tested. One matching word is enough to keep
      // an entry.
      for (const char* word = srch_key.next(); word != nullptr; word = srch_key.next()) {
        if (!keep && sjis_find(e->body.c_str(), word) != std::string_view::npos) keep = true;
      }
    }
    if (keep) {
      ++i;
    } else {
      // The index does not advance here, because the following entry moves into position i.
      remove_at(i);
    }
  }
  return 0;
}

}  // namespace tlv
