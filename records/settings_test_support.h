// Shared by the settings record tests: a fresh installation per test (the
// data store tests' fixture), data file texts written with LF for reading
// and compared with CR LF, and the ids a list holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/process_state_test_support.h"
#include "store/data_object_list.h"
#include "store/store_fixture_test_support.h"

namespace tlv::settings_test {

// The text with every LF as CR LF, the line end of a written data file.
inline std::string crlf(std::string_view lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::vector<int> ids_of(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) {
    if (const DataObject* member = list.item(i)) out.push_back(member->id());
  }
  return out;
}

class SettingsTest : public store_test::StoreTest {
 protected:
  // A data file written from LF-separated lines.
  void put_lines(const std::string& rel, std::string_view lines) { put(rel, crlf(lines)); }
};

}  // namespace tlv::settings_test
