// The stored fields of a schedule entry with their record keys: set by key,
// written and read in the record's key order, their values validated, the
// repeat rule checked, and the double-booking check against the owner's
// other entries. The entries' operations over files and copies stand above
// it in ScheduleEntry.
#pragma once

#include <string>

#include "records/setting_values.h"
#include "schedule/codes.h"
#include "schedule/repeat_rules.h"
#include "schedule/schedule_values.h"
#include "store/data_object_list.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/parse_filter.h"
#include "store/record_bases.h"

namespace tlv {

class CalendarSettings;
class DataFile;

// An unbounded text: the memo.
class MemoTextValue : public FieldValue {};

class ScheduleEntryFields : public AttachedRecord {
 public:
  ScheduleEntryFields();
  ~ScheduleEntryFields() override;
  ScheduleEntryFields(const ScheduleEntryFields&) = delete;
  ScheduleEntryFields& operator=(const ScheduleEntryFields&) = delete;

  // ---- The operations of a data object -------------------------------------------
  int set_field(const char* key, const char* text) override;
  // Every field at its reset, every list empty.
  void clear() override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // ---- The checks of the values, which the owner classes may fill in ----------------
  // "starttime" or "endtime" from hour and minute texts; other keys kUnknownKey.
  virtual int set_time_parts(const char* key, const char* hour, const char* minute);
  virtual int validate();
  virtual int check_repeat();
  // The limit date is today plus `months`; true when the date is on or after it.
  virtual bool beyond_reservation_limit(const char* today, const char* date, int months);
  virtual int make_summary(EntrySummary& out) const;
  virtual int read_attachment_list(DataFile& file);
  // The attached settings' reservation limit in months; 0 without settings.
  virtual int reservation_limit();
  // The approval request against the participants, last of validate: the
  // fields alone ask for none.
  virtual int check_approval();

  // ---- Non-virtual operations ---------------------------------------------------------
  // The double-booking check against the other records of the open file.
  int check_conflicts(DataFile& file);
  // For a reading of a file for check_conflicts alone: passes over the
  // one-off records on days apart from this entry's, which the check would
  // pass over too. Empty (nothing passed over) unless this entry is a
  // one-off. Valid while this entry lives.
  RecordPeek conflict_peek() const;
  // The entry becomes a one-off.
  void clear_repeat();
  // The owner's id names files: it is read as a number and kept as "%d"
  // ("06" is 6), so that one owner has one file.
  int set_owner(const char* text);
  int first_date(DateValue& out) const;
  int last_date(DateValue& out) const;
  // Kind 4: the start date becomes the first of the dates, without end.
  int apply_date_list();
  // One missing time completed from the other (a facility reservation).
  int complete_times();
  // Whether the entry has an occurrence from `from` to `to` (dates only).
  bool occurs_between(int from, int to) const;
  // Whether the file's current record ended before the oldest date kept.
  bool ends_before_oldest(DataFile& file) const;
  bool is_repeating() const { return !repeat.is_empty(); }
  // A one-off entry over more than one day.
  bool spans_days() const;

  // ---- Persistent fields, in declaration order ---------------------------------
  DateValue startdate;
  DateValue enddate;
  ScheduleTimeValue starttime;
  ScheduleTimeValue endtime;
  TextValue256 event;
  TextValue256 detail;
  MemoTextValue memo;
  IntegerValue iconno;
  RankValue rankflg;
  ReserveMarkValue reserve;
  LevelValue level;
  BannerValue eventflg;
  ApprovalRequestValue approvreq;
  ApprovalStateValue approvsts;
  ApprovalNoticeValue aprvmailnotice;
  RepeatKindValue repeat;
  IntegerValue everyweek;
  IntegerValue everyweekday;
  IntegerValue everymonth;
  RepeatLimitValue repeatlimit;
  IdList dates;
  RequiredIntegerValue entry;
  IdValue creuser;
  IdList otherto;
  IdList otherscheduleid;
  IdList deldates;
  CatalogFlagValue flag;
  DayColourValue daycolor;
  IntervalUnitValue intervalkind;
  Int0to100Value interval;
  IdList gids;
  IdList gsids;
  IdList pids;
  IdList psids;
  ParticipantKindValue srctype;
  IdValue srcsid;
  IdValue srctarget;
  IdValue srctargetpri;
  TextValue256 place;
  TextValue256 other;

  // ---- Working fields of the checks ---------------------------------------------------
  IntegerValue limit_months;
  IdValue owner_id;
  ApprovalRequestValue pending_approvreq;
  bool skip_conflict_check = true;
  bool summary_only = false;
  // The memo is read even without the details: a list's keyword search
  // looks into it.
  bool with_memo = false;
  int oldest_date = 0;
  CalendarSettings* settings = nullptr;  // not owned
  std::string today;
  // What the last double-booking check did with the other records: passed
  // by their dates alone, their values set from their lines, read whole.
  struct ConflictWork {
    int by_dates = 0;
    int probed = 0;
    int read = 0;
  };
  ConflictWork conflict_work;

 private:
  struct Fields;
  int write_approval_keys(DataFile& file);
  int read_participant_pair(DataFile& file, const char* key, IdList& ids, const char* copies_key, IdList& copies);
  // The steps of validate: the dates and times against each other, the
  // oldest kept date and the reservation limit; a series against the limit.
  int check_dates(int limit);
  int check_series_limit(int limit);
  int check_times_against_unit();
  int check_repeat_limit(RepeatKind kind);
};

}  // namespace tlv
