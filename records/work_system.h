// A timecard work system: working hours, the day-change time and two rest
// rules (in work and out of work). Work system n lives in its own file
// timecard/worksystem/<n>/info as record n; the default one, without an id,
// lives in the timecard settings record and has no name there.
#pragma once

#include <array>
#include <string>

#include "records/codes.h"
#include "store/data_object.h"
#include "store/date_values.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;

class WorkSystem : public DataObject {
 public:
  WorkSystem();

  // "Name", "starttime", "endtime", "daychangetime", "inrestbase",
  // "inresttime", "outrestbase", "outresttime"; kUnknownKey for other keys.
  int set_field(const char* key, const char* text) override;
  // Work system n, or the default one with id n when n has no file of its
  // own; 0 loads the first record of the object's own file.
  int load_by_id(int id) override;
  const char* display_text() const override { return name_.c_str(); }
  void clear() override;
  // timecard/setting without an id, else timecard/worksystem/<n>/info.
  int path(std::string& out) const override;
  // validate first; "Name" only for a work system with an id.
  int write_fields(DataFile& file) override;
  // Always 0.
  int read_fields(DataFile& file) override;

  // Sets the time of `key` to the hour and minute read as numbers ("%02d%02d").
  virtual int join_time(const char* key, const char* hour, const char* minute);
  // 0, or the code of the first rule broken.
  virtual int validate();

  RequiredTextValue& name() { return name_; }
  TimeValue& starttime() { return starttime_; }
  TimeValue& endtime() { return endtime_; }
  TimeValue& daychangetime() { return daychangetime_; }
  TextValue64& inrestbase() { return inrestbase_; }
  TextValue64& inresttime() { return inresttime_; }
  TextValue64& outrestbase() { return outrestbase_; }
  TextValue64& outresttime() { return outresttime_; }

 private:
  // The keys in file order, with their values' places: a nested class of
  // the source file, so that its table names the private members.
  struct Fields;

  RequiredTextValue name_;
  TimeValue starttime_;
  TimeValue endtime_;
  TimeValue daychangetime_;
  TextValue64 inrestbase_;
  TextValue64 inresttime_;
  TextValue64 outrestbase_;
  TextValue64 outresttime_;
};

// Compares a start and an end time of one working day that begins at the
// day change: times before it belong to the next day. -1 start before end,
// 0 equal, 1 start after end (also for a start without an end). An empty
// or null day change is the system's, read once per process from the
// timecard settings ("0400" when they are missing).
int timecard_check_work_times(const char* start, const char* end, const char* day_change);

// Forgets the system's day-change time read by the first call above (tests).
void timecard_reset_day_change_cache();

}  // namespace tlv
