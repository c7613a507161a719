#include "converter/conversion_status.h"

#include <new>

#include "store/data_file.h"

namespace tlv {

ConversionStatus::ConversionStatus() { clear(); }

void ConversionStatus::clear() {
  ProcessStatus::clear();
  msg_.reset();
}

int ConversionStatus::path(std::string& out) const {
  out = kConversionStatusPath;
  return 0;
}

int ConversionStatus::write_fields(DataFile& file) {
  if (int rc = ProcessStatus::write_fields(file); rc != 0) return rc;
  return file.put_value("msg", msg_);
}

int ConversionStatus::read_fields(DataFile& file) {
  ProcessStatus::read_fields(file);
  file.get("msg", msg_);
  return 0;
}

int ConversionStatusList::path(std::string& out) const {
  out = kConversionStatusPath;
  return 0;
}

std::unique_ptr<DataObject> ConversionStatusList::new_item() {
  return std::unique_ptr<DataObject>(new (std::nothrow) ConversionStatus());
}

int ConversionStatusList::load() {
  ListStore store;
  return store.load_list(*this);
}

ConversionStatus* ConversionStatusList::status_at(int index) const {
  return static_cast<ConversionStatus*>(item(index));
}

}  // namespace tlv
