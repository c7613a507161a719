// The converter's status file "cvv41status": the outcome of the last run
// (one record, numbered by the conversion kind that failed, or 1 with
// status 1 after success), and, while it is held open, the lock of a run.
#pragma once

#include <memory>
#include <string>

#include "converter/codes.h"
#include "records/process_status.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

// The status file's name in the data directory.
inline constexpr const char kConversionStatusPath[] = "cvv41status";

class ConversionStatus : public ProcessStatus {
 public:
  ConversionStatus();

  void clear() override;
  int path(std::string& out) const override;
  // status and pid, then "msg" (left out when empty).
  int write_fields(DataFile& file) override;
  // status and pid, then "msg"; a missing key keeps the field. Always 0.
  int read_fields(DataFile& file) override;

  // Names the user whose conversion failed; not settable by key.
  TextValue256& msg() { return msg_; }
  const TextValue256& msg() const { return msg_; }

 private:
  // The base's keys, then "msg"; a nested class of the source file so that
  // its table names the private member.
  struct Fields;

  TextValue256 msg_;
};

// Every record of the status file, in the file's sorted order; each item's
// id is its record number, which is the conversion kind.
class ConversionStatusList : public NumberedRecordList {
 public:

  int path(std::string& out) const override;
  std::unique_ptr<DataObject> new_item() override;
  // The whole file through a list store: 0, kMissing when it does not exist, or
  // the store's code.
  int load() override;

  // The item at index as a status record (null past the end).
  ConversionStatus* status_at(int index) const;
};

}  // namespace tlv
