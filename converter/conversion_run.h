// The conversion run (Converter::run_conversions): its steps, one entry per
// conversion in the order the run makes them, which the run, the pages and
// the tests walk; and the records of the status file that tell its outcome.
// A new conversion is one entry here and its function in conversions.*.
#pragma once

#include <cstddef>

#include "converter/codes.h"
#include "converter/conversions.h"

namespace tlv {

// The record number under which the status file names a conversion's
// failure. The numbers are stored, and the result page of any later run
// reads them: a new conversion takes a number no record has had (4 is the
// run's own), whatever its place in the run.
enum class ConversionKind { MenuSettings = 1, WeekHolidays = 2, Users = 3 };

constexpr int record_number(ConversionKind kind) { return static_cast<int>(kind); }

// How a conversion writes its files: that decides how they reach the disk,
// and what the convert page says a second run does to them.
enum class StepWrites {
  // Rewritten in place from their own old bytes: each store syncs as usual,
  // since a torn file could not be made again. A second run rewrites them.
  Rewrites,
  // Only created where missing, and judged by their content on the next
  // run: they reach the disk by the run's one sync of the file system before
  // its outcome, not by each store's (the run is made again until its
  // outcome says done). A second run adds only what is missing.
  CreatesMissing,
};

struct ConversionStep {
  ConversionKind kind;
  const char* name;      // the pages' name: the index list, the convert page, a result line
  const char* contents;  // what the index page says it converts
  StepWrites writes;
  // A failure's result line adds the status record's msg (the user the
  // conversion stopped at), which the conversion sets.
  bool shows_msg;
  int (*convert)(Converter& converter, ConversionStatus& status);
};

inline constexpr ConversionStep kConversionSteps[] = {
    {ConversionKind::MenuSettings, "初期表示メニュー設定", "ポータルの表示設定と、変更できない項目",
     StepWrites::Rewrites, false, [](Converter& c, ConversionStatus&) { return c.convert_menu_settings(); }},
    {ConversionKind::WeekHolidays, "週間休日設定", "タイムカードの休日パターンを、スケジュールの週間休日へ",
     StepWrites::Rewrites, false, [](Converter& c, ConversionStatus&) { return c.convert_week_holidays(); }},
    {ConversionKind::Users, "ユーザー情報", "各ユーザーのトップメニューとポータルの表示項目",
     StepWrites::CreatesMissing, true, [](Converter& c, ConversionStatus& s) { return c.convert_users(&s); }},
};

// The place in the run of the step whose failure is recorded under
// `record`; the number of steps for any other number.
constexpr std::size_t place_of_record(int record) {
  std::size_t place = 0;
  while (place < std::size(kConversionSteps) && record_number(kConversionSteps[place].kind) != record) ++place;
  return place;
}
constexpr bool names_a_step(int record) { return place_of_record(record) < std::size(kConversionSteps); }
// That step; none for any other number (the run's own record among them).
constexpr const ConversionStep* conversion_step_of(int record) {
  return names_a_step(record) ? &kConversionSteps[place_of_record(record)] : nullptr;
}

// A run that converted everything records this status under kDoneRecord.
inline constexpr int kConversionDone = 1;
inline constexpr int kDoneRecord = 1;
// The record of a failure of the run itself, which no conversion caused:
// the disk did not take the converted files.
inline constexpr int kRunOwnRecord = 4;

// The result page counts a status only in the records it knows.
static_assert(names_a_step(kDoneRecord), "done is recorded under a conversion's number");
static_assert(!names_a_step(kRunOwnRecord), "no conversion takes the run's own number");
constexpr bool kinds_differ() {
  for (std::size_t i = 0; i < std::size(kConversionSteps); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kConversionSteps[i].kind == kConversionSteps[j].kind) return false;
    }
  }
  return true;
}
static_assert(kinds_differ(), "each conversion has a record number of its own");

}  // namespace tlv
