// Server replies in ISO-2022-JP (seven-bit JIS with escape sequences)
// converted to Shift_JIS for display. The output is never longer than the
// input: escape sequences and shift bytes are dropped, two-byte characters
// stay two bytes.
#pragma once

#include <string>
#include <string_view>

namespace tlv {

std::string jis_to_sjis(std::string_view input);

}  // namespace tlv
