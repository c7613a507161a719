// Display of date and time values through the catalog's formats: the value
// classes live in store/, which knows nothing of catalogs.
#pragma once

#include <string>

#include "store/date_values.h"

namespace tlv {

// The date with the catalog format "comtimeymd2" ("comxtimesymd2" when
// alternative is set), at most 15 bytes; empty for an empty value.
int date_value_format_ymd(const DateValue& value, std::string& out, bool alternative = false);
// The same with "comtimemd2".
int date_value_format_md(const DateValue& value, std::string& out);
// The time with "comtimehm2" (on the date 20010101), at most 15 bytes.
int time_value_format(const TimeValue& value, std::string& out);

}  // namespace tlv
