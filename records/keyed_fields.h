// The settings records set, write and read their fields by file key; these
// walk a record's table of keys and values in the table's order.
#pragma once

#include <strings.h>

#include <initializer_list>
#include <span>

namespace tlv {

class DataFile;
class FieldValue;

struct KeyedField {
  const char* key;
  FieldValue* value;
};

using KeyedFields = std::span<const KeyedField>;
using KeyedFieldList = std::initializer_list<KeyedField>;

// Whether `key` names `name`, ASCII case ignored; a null key names nothing.
inline bool key_is(const char* key, const char* name) { return key != nullptr && strcasecmp(key, name) == 0; }

// The value whose key equals `key` with ASCII case ignored, or null.
FieldValue* keyed_field(const char* key, KeyedFields fields);
// The setter of the value of that key; kUnknownKey when no key matches.
int set_keyed_field(const char* key, const char* text, KeyedFields fields);
// Puts each value, an empty one leaving its key out; stops at the first
// non-zero code and returns it.
int put_keyed_fields(DataFile& file, KeyedFields fields);
// Gets each value (a missing key leaves it as it was); all are read, and the
// first non-zero code of a setter is returned.
int get_keyed_fields(DataFile& file, KeyedFields fields);

inline KeyedFields keyed(KeyedFieldList list) { return {list.begin(), list.size()}; }
inline int set_keyed_field(const char* key, const char* text, KeyedFieldList fields) {
  return set_keyed_field(key, text, keyed(fields));
}
inline int put_keyed_fields(DataFile& file, KeyedFieldList fields) { return put_keyed_fields(file, keyed(fields)); }
inline int get_keyed_fields(DataFile& file, KeyedFieldList fields) { return get_keyed_fields(file, keyed(fields)); }

}  // namespace tlv
