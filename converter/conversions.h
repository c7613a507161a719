// The converter: the conversions of an earlier version's data to the
// records of version 4.2, and the run that takes the status lock, makes its
// steps in order (conversion_run.h lists them) and records the outcome
// (conversion_run.cc). The convert page owns or derives from it; tests
// derive from it to make a step fail.
#pragma once

#include <memory>
#include <string>

#include "records/item_restriction_setting.h"

namespace tlv {

class ConversionStatus;
struct ConversionStep;

// The old system-wide item restrictions, user/setting. Read only.
class LegacyUserSetting : public ItemRestrictionSetting {
 public:
  int path(std::string& out) const override;
};

class Converter {
 public:
  Converter();
  virtual ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Takes the lock "cvv41status", makes every step of kConversionSteps in
  // order, stops at the first failure and records it (or the done status)
  // as the file's one record. 0 when the outcome was recorded or a run was
  // found in progress; otherwise the code that kept the outcome from being
  // recorded.
  virtual int run_conversions();
  // One step of the run: its conversion, 0 or the code to record.
  virtual int run_step(const ConversionStep& step, ConversionStatus& status);

  // module/setting rebuilt from the old module/setting and user/setting;
  // nothing written when neither exists.
  int convert_menu_settings();
  // Every user of user/index gets the new top menu setting and portal
  // indexes. On a failure for a user, `status`'s msg names the user. Only
  // one user's records are held at a time. A user's files count by what
  // they hold, not by their presence: what a power cut left of a file that
  // the conversion writes is written again.
  int convert_users(ConversionStatus* status);
  // The weekly holidays from timecard/setting's weekrest.
  int convert_week_holidays();
  // The user's portal indexes 3 and 4, each made from the system's (or the
  // built-in) list when the user lacks it or holds no whole record of it.
  virtual int convert_user_portal(const char* user_id);

 private:
  // Makes every file written so far durable: 0, or kConvDiskWriteFailed.
  static int sync_data_disk();

  enum class UserStep : unsigned char;
  // The two passes over one user of convert_users: the first judges the
  // user's files and writes the user's own settings where they are due;
  // the second, once those settings are durable, writes the rest. `noted`
  // receives the user's id once the records are set up for them.
  int plan_user(int id, UserStep& step, bool& settings_written, int& noted);
  int finish_user(int id, UserStep step, int& noted);

  // The system's records that users without their own get copies of, read
  // once for all users of a convert_users.
  struct SystemRecords;
  std::unique_ptr<SystemRecords> system_;
};

}  // namespace tlv
