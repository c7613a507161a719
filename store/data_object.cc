/*
 * Gives a stored record its default behaviour and keeps its id, flags and store attachment. Many
 * hooks succeed without doing anything, while others report that a class has no file, key or
 * writer of its own. Loading and saving create or borrow a store and hand it the object itself.
 */
#include "store/data_object.h"

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {

DataObject::DataObject(const DataObject& other)
    : id_(other.id_), with_fields_(other.with_fields_), load_details_(other.load_details_) {}

// The target keeps its own slot and token, so assigning to an attached object does not move or end
// its attachment.
DataObject& DataObject::operator=(const DataObject& other) {
  if (this != &other) {
    id_ = other.id_;
    with_fields_ = other.with_fields_;
    load_details_ = other.load_details_;
  }
  return *this;
}

int DataObject::set_field(const char*, const char*) { return kUnknownKey; }

int DataObject::load_by_id(int id) {
  DataStore store;
  return store.load_by_id(*this, id);
}

int DataObject::load() {
  DataStore store;
  return store.load_first(*this);
}

const char* DataObject::display_text() const { return nullptr; }
void DataObject::clear() {}
int DataObject::path(std::string&) const { return kNoPath; }
int DataObject::before_write(DataFile&) { return 0; }
int DataObject::write_fields(DataFile&) { return kCannotWriteItself; }
int DataObject::read_fields(DataFile&) { return 0; }
bool DataObject::drop_on_rewrite(DataFile&) { return false; }
bool DataObject::may_drop_on_rewrite() const { return true; }
int DataObject::prepare_read(DataFile&) { return 0; }
bool DataObject::skip_file() { return false; }
std::unique_ptr<DataObject> DataObject::new_empty() const { return nullptr; }

int DataObject::attach(int index, int token) {
  // The index test matters because a detached object holds token 0, which alone would match a
  // caller passing 0. A different token replaces the old attachment.
  if (store_token_ == token && store_index_ >= 0) return kAlreadyOpen;
  store_index_ = index;
  store_token_ = token;
  return 0;
}

void DataObject::detach() {
  store_index_ = -1;
  store_token_ = 0;
}

int DataObject::set_id(int n) { return id_.set_int(n); }
int DataObject::set_id_text(const char* text) { return id_.set(text); }

int DataObject::read_record_by_id(DataStore& store, DataObject& object, DataObject& reader, int id) {
  DataFile* file = nullptr;
  if (int rc = store.file_of(object, file); rc < 0) return rc;
  reader.clear();
  reader.set_with_fields(false);
  // Walk by ids only; the wanted record alone is read with its fields.
  for (file->rewind(); !file->at_end(); file->next_record()) {
    store.read_current(object, &reader);
    if (reader.id() == id) {
      // Turned back on before the second read, so the match comes with its fields and the reader
      // ends up in the same state on both exits.
      reader.set_with_fields(true);
      return store.read_current(object, &reader);
    }
  }
  reader.set_with_fields(true);
  // The walk may have left another record's id in the reader.
  reader.set_id(0);
  return kMissing;
}

int DataObject::save_as_record_one() {
  if (int rc = set_id(1); rc != 0) return rc;
  return with_store(nullptr, [&](DataStore& store) { return store.save_single(*this); });
}

}  // namespace tlv
