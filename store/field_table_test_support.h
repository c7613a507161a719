// The round trip every record class with a field table passes: a record
// with every field set is written, read back into a new record and written
// again to the same bytes, and a key the class does not know stays where
// the file had it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_object.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv::field_table_test {

using KeyTexts = std::vector<std::pair<const char*, const char*>>;

// One key set to a text: the setter's code and what the written record
// holds for the key afterwards.
struct KeyCase {
  const char* key;
  std::string text;
  int code;
  std::string written;
};

// The value named `key` among `fields`, ASCII case ignored as set_field
// takes keys; null when none is.
inline FieldValue* field_named(const char* key,
                               std::initializer_list<std::pair<std::string_view, FieldValue*>> fields) {
  for (const auto& [name, value] : fields) {
    if (key_equals(key, name)) return value;
  }
  return nullptr;
}

// The bytes of record 1 after the object's write_fields over the file's
// text (an empty text: a new record).
inline std::string written(DataObject& object, std::string_view file_text) {
  DataFile file;
  if (file_text.empty()) {
    EXPECT_EQ(file.add_record("1"), 0);
  } else {
    EXPECT_EQ(read_data_text(file, file_text), 0);
    file.rewind();
  }
  EXPECT_EQ(object.write_fields(file), 0);
  std::string out;
  if (file.current() != nullptr) {
    EXPECT_EQ(format_record(out, *file.current()), 0);
  }
  return out;
}

// Fields read from record 1 of the text.
inline void read_into(DataObject& object, std::string_view file_text) {
  DataFile file;
  ASSERT_EQ(read_data_text(file, file_text), 0);
  file.rewind();
  ASSERT_EQ(object.read_fields(file), 0);
}

// make: a new record of the class, as its loads make one. Each key of
// `fields` must be taken with 0 and then be written (an id list's key as
// its sub-object).
inline void expect_round_trip(const std::function<std::unique_ptr<DataObject>()>& make, const KeyTexts& fields) {
  std::unique_ptr<DataObject> full = make();
  for (const auto& [key, text] : fields) ASSERT_EQ(full->set_field(key, text), 0) << key;
  const std::string bytes = written(*full, "");
  for (const auto& [key, text] : fields) {
    const bool as_field = bytes.find("\r\n" + std::string(key) + "=") != std::string::npos;
    const bool as_list = bytes.find("\r\nobject " + std::string(key) + "\r\n") != std::string::npos;
    EXPECT_TRUE(as_field || as_list) << key << " not written";
  }

  std::unique_ptr<DataObject> back = make();
  read_into(*back, bytes);
  EXPECT_EQ(written(*back, ""), bytes) << "read back and written again";

  // A key of no class first, one among the fields, and one last.
  std::string with_unknown = bytes;
  with_unknown.insert(with_unknown.find("\r\n") + 2, "zzfirst=a\r\n");
  const std::size_t second_line = with_unknown.find("\r\n", with_unknown.find("zzfirst")) + 2;
  with_unknown.insert(with_unknown.find("\r\n", second_line) + 2, "zzamong=b\r\n");
  const std::size_t subs = with_unknown.find("\r\nobject ");
  with_unknown.insert(subs != std::string::npos ? subs + 2 : with_unknown.rfind("end\r\n"), "zzlast=c\r\n");
  std::unique_ptr<DataObject> kept = make();
  read_into(*kept, with_unknown);
  EXPECT_EQ(written(*kept, with_unknown), with_unknown) << "unknown keys kept where they were";
}

}  // namespace tlv::field_table_test
