// The writer's lines of one record built into a text of limited size (a
// record text handed to a reader with a fixed buffer): each appends its line
// to `out` only when `out` then holds at most `limit` bytes; else kFormatOverflow and
// `out` unchanged. The other codes are those of the unbounded formatters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/codes.h"
#include "store/data_file.h"

namespace tlv {

int format_object_line(std::string& out, std::string_view id, std::size_t limit);
int format_field(std::string& out, std::string_view key, std::string_view value, std::size_t limit);
int format_sub_object(std::string& out, const DataSubObject& sub, std::size_t limit);
int format_end_line(std::string& out, std::size_t limit);

}  // namespace tlv
