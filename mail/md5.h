// The MD5 message digest (RFC 1321), for the APOP login.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlv {

std::array<std::uint8_t, 16> md5(std::string_view data);
// The digest as 32 lower-case hexadecimal digits, in digest order.
std::string md5_hex(std::string_view data);

}  // namespace tlv
