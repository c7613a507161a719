/*
 * Turns date and time values into display text by choosing a catalog key and passing the value's
 * digits to the catalog's date functions. An empty value skips that step and leaves out empty; the
 * answer is 0 either way.
 */
#include "records/date_format.h"

#include "records/catalog.h"

namespace tlv {
namespace {

// One more than the 15 bytes a text may have.
constexpr int kDisplaySize = 16;

}  // namespace

int date_value_format_ymd(const DateValue& value, std::string& out, bool alternative) {
  out.clear();
  if (!value.is_empty()) {
    msg_format_date(alternative ? "comxtimesymd2" : "comtimeymd2", value.c_str(), out,
                    kDisplaySize);
  }
  return 0;
}

int date_value_format_md(const DateValue& value, std::string& out) {
  out.clear();
  if (!value.is_empty()) msg_format_date("comtimemd2", value.c_str(), out, kDisplaySize);
  return 0;
}

int time_value_format(const TimeValue& value, std::string& out) {
  out.clear();
  if (!value.is_empty()) {
    // The formatter needs a full date before the time: "0905" becomes "200101010905".
    const std::string datetime = std::string("20010101") + value.c_str();
    msg_format_datetime("comtimehm2", datetime.c_str(), out, kDisplaySize);
  }
  return 0;
}

}  // namespace tlv
