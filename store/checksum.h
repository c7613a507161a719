// CRC-32C (Castagnoli) of byte runs: the check a backup carries over its
// header and saved bytes, so that damage on the disk is never restored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tlv {

// The checksum of `bytes` continued from `crc` (0 for the first run): the
// checksum of two runs fed one after the other is that of their concatenation.
std::uint32_t crc32c(std::uint32_t crc, const void* bytes, std::size_t len);
inline std::uint32_t crc32c(std::uint32_t crc, std::string_view bytes) {
  return crc32c(crc, bytes.data(), bytes.size());
}

}  // namespace tlv
