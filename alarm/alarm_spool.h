// The alarm spool: reminders of schedule entries and ToDo items filed for a
// separate delivery program, one text file per minute and entry type under
// scheduler/alarm/YYYY/MMDD/hh/mm/<type>, beside the minute's index (the
// last entry id handed out there). Each user's pending entries are listed
// by key in user/<uid>/alarm/index.
//
// Filing, removing and replacing the reminders of one source is one
// transaction: the user index and every minute index it touches are held
// exclusively by one store (user index first, then minutes ascending, so two
// processes never wait on each other in a circle), and so is each minute's
// spool file: the store puts every one of them back when anything fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "alarm/codes.h"
#include "platform/platform.h"
#include "records/step_menu.h"
#include "alarm/alarm_settings.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/retry_policy.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;
class DataStore;
class UserAlarmIndex;

// Reminder kinds (the module numbers) and the one entry type filed here.
inline constexpr int kAlarmKindSchedule = 1;
inline constexpr int kAlarmKindTodo = 7;
inline constexpr int kAlarmEntryType = 2;
// Longest spool line a reader takes, line end included.
inline constexpr std::size_t kAlarmLineMax = 4095;
// Longest recipient list of one entry; a longer one is split.
inline constexpr std::size_t kAlarmRecipientsMax = 511;

// data/scheduler/alarm/YYYY/MMDD/hh/mm relative to the data directory; empty
// for a moment that is not 14 digits.
std::string alarm_minute_dir(const std::string& moment);

class AlarmEntry;
// The reset of a removed reminder's source (its entry or ToDo item switched
// off): the spool knows no sources, so the layer that does installs it
// (alarm_reset.cc, when linked).
using AlarmSourceReset = int (*)(const AlarmEntry& removed, DataStore& store);
void alarm_set_source_reset(AlarmSourceReset reset);

class AlarmEntry : public TextLineItem {
 public:
  AlarmEntry();
  ~AlarmEntry() override;
  AlarmEntry(const AlarmEntry&) = delete;
  AlarmEntry& operator=(const AlarmEntry&) = delete;

  // User id, query, recipients, number, subject and body emptied; type,
  // moment, kind, id and key stay.
  void clear() override;
  // The minute spool file; kNoOwner without moment or type.
  int path(std::string& out) const override;

  // Files the reminders of one source (nothing with the switch off).
  int add_series(int type, int kind, const char* user_id, const char* query, const char* event_date,
                 const char* event_time, AlarmSettings& settings);
  // Removes them: at the given moment only, or at every occurrence from the
  // event date and the time found in the user's keys. Nothing to remove is 0.
  int remove_series(int type, int kind, const char* user_id, const char* query, const char* event_date,
                    AlarmSettings& settings, const char* moment);
  // Removes the old reminders and files the new ones in one transaction.
  int replace_series(int type, int kind, const char* user_id, const char* query, const char* old_date,
                     AlarmSettings& old_settings, const char* new_date, const char* new_time,
                     AlarmSettings& new_settings);

  // Writes the entry (split by its recipients) to the open spool file, each
  // key into the user index when one is given. kMissingArgument incomplete, kAlarmSpoolWriteFailed a
  // failed write, kAlarmLineTooLong a line too long for the reader.
  int write_entry(UserAlarmIndex* index);
  // The next entry of the open spool file into `out`; kMissing at the end
  // (the file then closed).
  int read_next(AlarmEntry& out);
  // Finds the entry named by wanted's key in its minute file into wanted;
  // the file stays open for a next key of the same minute.
  int find_by_key(AlarmEntry& wanted);
  int make_key();
  // kNoOwner when a separator is missing; setter codes.
  int parse_key();
  // The moment of occurrence i: the given moment, else date + time + i days
  // less the lead time. kMissingArgument without date or time.
  int occurrence_time(const char* date, const char* time, const AlarmSettings& settings, int i,
                      const char* moment);
  // -13006 for a user id that is not a number, kTooLong for a query over 255 bytes.
  int set_source(int type, int kind, const char* user_id, const char* query);
  // The event's time of day (hhmm) from the first key of this source in the
  // index; kMissing when it holds none.
  int find_event_time(UserAlarmIndex& index, const AlarmSettings& settings, std::string& time);

  // Stores of these operations try this often, this many seconds apart.
  void set_retry(const RetryPolicy& retry) { retry_ = retry; }
  // Set: the operations run in this store (the caller's transaction), which
  // then holds, commits or puts back every spool file and index with its own.
  void set_store(DataStore* store) { outer_ = store; }
  // Set: each removed entry's source reminder is reset as well.
  void set_reset_source(bool on) { reset_source_ = on; }
  bool reset_source() const { return reset_source_; }
  void close_spool();
  // Opens this entry's minute spool file for reading: kMissing when missing.
  int open_for_read() { return open_spool_for_read(); }

  const FieldValue& key() const { return text(); }
  int set_key(const char* key) { return set_text(key); }

  IntegerValue type;
  DateTimeValue moment;
  IntegerValue kind;
  IntegerValue user_id;
  TextValue256 query;
  FieldValue recipients;
  IntegerValue number;
  FieldValue subject;
  FieldValue body;

 protected:
  // Resets the reminder of a removed entry's source through the reset
  // installed by alarm_set_source_reset; none leaves the source as it is.
  virtual int reset_source_reminder(const AlarmEntry& removed, DataStore& store);

 private:
  struct Slot;
  struct Work;

  int open_spool_for_read();
  int read_line(std::string& line);
  int parse_header(const std::string& line, AlarmEntry& out) const;
  int write_header(const std::string& recipients_chunk);
  int write_body();
  bool same_source(const AlarmEntry& other) const;

  int begin(Work& work, int type, int kind, const char* user_id, const char* query);
  // An event's reminders to take: its date, time and settings, how many,
  // and the moment of the one alone that is given (none: each in turn).
  struct Occurrences {
    const char* date;
    const char* time;
    const AlarmSettings& settings;
    int count;
    const char* given = nullptr;
  };
  int add_moments(Work& work, const Occurrences& event, std::vector<std::string>& moments);
  int lock_minutes(Work& work);
  int hold_spools(Work& work);
  int hold_spool(Work& work, Slot& slot);
  platform::File* held_spool(Work& work, Slot& slot);
  // Before the held spool is written from `from` on (INT64_MAX: at its end):
  // the store saves its old bytes there first.
  int guard_spool(Work& work, Slot& slot, std::int64_t from);
  int file_entries(Work& work, const std::vector<std::string>& moments);
  int rewrite_without(Work& work, const std::vector<std::string>& moments);
  int rewrite_one(Work& work, Slot& slot);
  int finish(Work& work, int rc, bool unchanged = false);

  platform::File spool_;
  platform::File* writing_ = nullptr;  // set: entries go there instead of spool_
  std::string pending_;  // bytes read from spool_ but not yet taken
  std::int64_t spool_pos_ = 0;
  bool reset_source_ = false;
  DataStore* outer_ = nullptr;
  RetryPolicy retry_;
};

// The minute index: record 1 of scheduler/alarm/YYYY/MMDD/hh/mm/index with
// the "_lastid" of that minute.
class AlarmMinuteIndex : public LastIdIndex {
 public:
  // kNoOwner without a moment.
  int path(std::string& out) const override;
  DateTimeValue moment;
};

// A user's pending alarm keys, one "_item" per entry.
class UserAlarmIndex : public TextLineList {
 public:
  UserAlarmIndex();

  // "srch_key" (ASCII case ignored); kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  // user/<id>/alarm/index; kNoOwner for id 0.
  int path(std::string& out) const override;
  // The keys; with the load-details flag each entry looked up in the spool,
  // those gone dropped, and with srch_key only those whose body holds one
  // of its words kept.
  int read_fields(DataFile& file) override;
  std::unique_ptr<DataObject> new_item() override;

  AlarmEntry* entry(int i) const;

  CommaListValue srch_key;
};

}  // namespace tlv
