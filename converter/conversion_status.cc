/*
 * Stores and loads the converter's outcome records, singly or as a list of the whole file. One
 * field table drives clearing, writing and reading a record, so a key added there takes part in
 * all three. The record and the list answer the same path, so both work on one file.
 */
#include "converter/conversion_status.h"

#include <new>

#include "store/data_file.h"
#include "store/field_table.h"

namespace tlv {

// A failed base read still lets "msg" be read, and the read answers 0.
struct ConversionStatus::Fields {
  static constexpr FieldSpec<ConversionStatus> kSpecs[] = {
      base_part<ConversionStatus, ProcessStatus, ReadFailure::Ignored>(),
      field<&ConversionStatus::msg_>("msg", Put::Value, Clear::Reset, Settable::No).read_by_get(),
  };
};

ConversionStatus::ConversionStatus() { clear(); }

void ConversionStatus::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int ConversionStatus::path(std::string& out) const {
  out = kConversionStatusPath;
  return 0;
}

int ConversionStatus::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int ConversionStatus::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int ConversionStatusList::path(std::string& out) const {
  out = kConversionStatusPath;
  return 0;
}

std::unique_ptr<DataObject> ConversionStatusList::new_item() {
  // With nothrow, a failed allocation comes back as a null item instead of an exception.
  return std::unique_ptr<DataObject>(new (std::nothrow) ConversionStatus());
}

int ConversionStatusList::load() {
  ListStore store;
  return store.load_list(*this);
}

ConversionStatus* ConversionStatusList::status_at(int index) const {
  // The cast holds because new_item makes nothing but ConversionStatus objects.
  return static_cast<ConversionStatus*>(item(index));
}

}  // namespace tlv
