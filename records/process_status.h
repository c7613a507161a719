// The status record of a long-running job that must run in one process at a
// time: one data file keeps the job's outcome, and the open file itself is
// the lock. The job holds the file for update, letting others only read;
// another process tests for a running job with one read-only open that does
// not wait. Derived records name the file and may add fields.
#pragma once

#include "store/data_object.h"
#include "store/field_value.h"

namespace tlv {

class DataFile;
class DataStore;

class ProcessStatus : public DataObject {
 public:
  // "status" and "pid", ASCII case ignored, through their setters; other
  // keys kUnknownKey.
  int set_field(const char* key, const char* text) override;
  // Empties status and pid.
  void clear() override;
  // "status" (left out when empty), then "pid" as an integer.
  int write_fields(DataFile& file) override;
  // "status", then "pid"; a missing key or a refused value keeps the field.
  // Always 0.
  int read_fields(DataFile& file) override;

  // Holds the file through `store` until the store closes it: an update
  // open that lets others read and tries once (kBusy while another process
  // holds it), creating the file when missing.
  virtual int open_for_update(DataStore& store);
  // Writes the object as record 1 of its file, open in `store` already.
  virtual int save(DataStore& store);
  // True while another process holds the file open for writing.
  virtual bool is_locked();

  IntegerValue& status() { return status_; }
  const IntegerValue& status() const { return status_; }
  IntegerValue& pid() { return pid_; }
  const IntegerValue& pid() const { return pid_; }

 private:
  // The keys in file order: a nested class of the source file, so that its
  // table names the private members.
  struct Fields;

  IntegerValue status_;
  IntegerValue pid_;
};

}  // namespace tlv
