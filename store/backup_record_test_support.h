// What a backup record saved, read from its bytes: shared by the tests of
// the writers that keep records (the store, the mail list).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tlv::store_test {

// The chunks of a record, [offset, end) each, in the order saved, and how
// many of the file's bytes they hold.
struct Saved {
  std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
  std::int64_t bytes = 0;
  bool operator==(const Saved&) const = default;
};

inline Saved saved_of(const std::string& record) {
  Saved out;
  // A chunk: its 60-byte line, the old bytes, a 26-byte seal.
  for (std::size_t at = record.find("\n\n") + 2; record.compare(at, 9, "TLVCHUNK ") == 0;) {
    const std::int64_t offset = std::stoll(record.substr(at + 9, 20));
    const std::int64_t end = std::stoll(record.substr(at + 30, 20));
    out.chunks.emplace_back(offset, end);
    out.bytes += end - offset;
    at += 60 + static_cast<std::size_t>(end - offset) + 26;
  }
  // Nothing but the header and the chunks.
  EXPECT_EQ(record.size(), record.find("\n\n") + 2 + out.chunks.size() * 86 + static_cast<std::size_t>(out.bytes));
  return out;
}

// The same, of the record at path.
inline Saved saved_in(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return saved_of(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace tlv::store_test
