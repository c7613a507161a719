// The ToDo settings: the system's record todo/setting and a user's own
// user/<uid>/todo/setting (reminder send time, rows of the lists, and in the
// system record the keeping period of completed items).
#pragma once

#include <string>

#include "store/date_values.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

class DataFile;

class TodoSetting : public PagedListSetting {
 public:
  TodoSetting() { clear(); }

  // "sendtime", "urow", then "row" and "save" (ASCII case ignored); kUnknownKey for others.
  int set_field(const char* key, const char* text) override;
  // row 100, save 12, sendtime "0000", urow 100; the owner stays.
  void clear() override;
  // todo/setting without an owner, else user/<owner>/todo/setting.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;
  // The owner's record, else the system's, else the defaults: 0, or a
  // failure other than a missing file. The owner stays set, so that a save
  // writes the user's own file.
  int load(const char* owner_id);
  using PagedListSetting::load;

  TimeValue sendtime;
  IntegerValue urow;
};

}  // namespace tlv
