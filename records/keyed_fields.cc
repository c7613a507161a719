/*
 * Looks up, sets, writes and reads record values through a table of key and value pointers that
 * the caller owns.
 */
#include "records/keyed_fields.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

FieldValue* keyed_field(const char* key, KeyedFields fields) {
  for (const KeyedField& f : fields) {
    // The first match wins, so a key listed twice reaches only its earlier value.
    if (key_equals(key, f.key)) return f.value;
  }
  return nullptr;
}

int set_keyed_field(const char* key, const char* text, KeyedFields fields) {
  FieldValue* value = keyed_field(key, fields);
  return value == nullptr ? kUnknownKey : value->set(text);
}

int put_keyed_fields(DataFile& file, KeyedFields fields) {
  for (const KeyedField& f : fields) {
    if (int rc = file.put_value(f.key, *f.value); rc != 0) return rc;
  }
  return 0;
}

int get_keyed_fields(DataFile& file, KeyedFields fields) {
  int first = 0;
  for (const KeyedField& f : fields) {
    int rc = file.get(f.key, *f.value);
    // Only the first failure is kept: codes 0, 5, 7 return 5.
    if (first == 0) first = rc;
  }
  return first;
}

}  // namespace tlv
