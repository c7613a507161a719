#include "store/numbered_list.h"

#include <new>

#include "store/codes.h"
#include "store/data_file.h"

namespace tlv {

NumberedRecordList::~NumberedRecordList() = default;

int NumberedRecordList::path(std::string& out) const {
  return prototype_ ? prototype_->path(out) : DataObject::path(out);
}

bool NumberedRecordList::number_not_in_list(int id) const {
  for (const auto& item : items_) {
    if (item && item->id() == id) return false;
  }
  return true;
}

bool NumberedRecordList::no_common_number(const NumberedRecordList& other) const {
  if (&other == this) return false;
  for (const auto& item : items_) {
    if (item && !other.number_not_in_list(item->id())) return false;
  }
  return true;
}

bool NumberedRecordList::skip_record(DataFile&) { return false; }

Peeked NumberedRecordList::peek_record(std::span<const std::string_view>) { return Peeked::Ask; }

bool NumberedRecordList::drop_item(DataObject&) { return false; }

void NumberedRecordList::free_item(std::unique_ptr<DataObject> item) { item.reset(); }

std::unique_ptr<DataObject> NumberedRecordList::new_item() {
  if (!prototype_) return nullptr;
  std::unique_ptr<DataObject> item = prototype_->new_empty();
  if (item) item->set_load_details(load_details());
  return item;
}

int NumberedRecordList::file_record_count(DataFile& file) { return file.record_count(); }

void NumberedRecordList::file_rewind(DataFile& file) { file.rewind_sorted(); }

void NumberedRecordList::file_next(DataFile& file) { file.next_sorted(); }

int NumberedRecordList::file_current_id(DataFile& file) { return file.current_id(); }

int NumberedRecordList::list_hook(DataFile&) { return 0; }

int NumberedRecordList::prepare_sort(DataFile&) { return 0; }

int NumberedRecordList::prepare_open(DataFile&) { return 0; }

void NumberedRecordList::clear_items() {
  std::vector<std::unique_ptr<DataObject>> old;
  old.swap(items_);
  for (auto& item : old) free_item(std::move(item));
}

DataObject* NumberedRecordList::item(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

namespace {

// Frees the current record's fields and lists: their longer texts at once,
// their own room with the file when it comes from the file's read memory.
// The record stays, so that the file's order and cursors stay valid.
void release_current(DataFile& file) {
  if (DataRecord* record = file.current(); record != nullptr) record->release();
}

}  // namespace

int NumberedRecordList::read_all_items(DataFile& file) {
  int n = file_record_count(file);
  if (n <= 0) return n;
  try {
    items_.reserve(items_.size() + static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  file_rewind(file);
  for (int pos = 0; pos < n; ++pos, file_next(file)) {
    if (!skipped_in_reading_ && skip_record(file)) {
      if (release_records_) release_current(file);
      continue;
    }
    std::unique_ptr<DataObject> item = new_item();
    if (!item) return kNoMemory;
    if (int rc = item->set_id(file_current_id(file)); rc != 0) {
      free_item(std::move(item));
      return rc;
    }
    if (int rc = item->read_fields(file); rc != 0) {
      free_item(std::move(item));
      return rc;
    }
    if (release_records_) release_current(file);
    if (drop_item(*item)) {
      free_item(std::move(item));
      continue;
    }
    items_.push_back(std::move(item));  // room reserved above
  }
  return 0;
}

// ---- ListStore ------------------------------------------------------------------

int ListStore::open_read(DataObject& object) {
  auto* list = dynamic_cast<NumberedRecordList*>(&object);
  if (list == nullptr) return DataStore::open_read(object);
  if (int rc = ensure_buffer(); rc != 0) return rc;
  DataFile* file = nullptr;
  if (file_of(*list, file) >= 0) return open_next_file(*list, *file);
  return open_list(*list);
}

// The list's file is open here already: its path may name another file by
// now, whose records follow those parsed so far.
int ListStore::open_next_file(NumberedRecordList& list, DataFile& file) {
  file.last_record();
  file.handle().close();
  int rc = read_only_open(list, file, nullptr);
  // An empty file parses to no record; that is no failure here.
  if (rc == kMissing && file.is_open()) return 0;
  return rc;
}

int ListStore::open_list(NumberedRecordList& list) {
  DataFile* file = nullptr;
  if (int rc = new_entry(list, file); rc != 0) return rc;
  file->free_filters();
  if (int rc = list.prepare_read(*file); rc != 0) return open_failed(list, rc);
  if (int rc = list.prepare_open(*file); rc != 0) return open_failed(list, rc);
  if (list.skips_records()) {
    file->set_record_skip([&list](DataFile& f) { return list.skip_record(f); });
    list.skipped_in_reading_ = true;
  }
  if (const std::span<const std::string_view> keys = list.peek_keys(); !keys.empty()) {
    file->set_record_peek({keys, [&list](std::span<const std::string_view> texts) { return list.peek_record(texts); }});
  }
  int rc = read_only_open(list, *file, nullptr);
  // An empty file, or one whose every record the list passes over, parses
  // to no record; that is no failure here.
  if (rc == kMissing && file->is_open()) return 0;
  if (rc != 0) {
    list.skipped_in_reading_ = false;
    return open_failed(list, rc);
  }
  return 0;
}

int ListStore::read_all(NumberedRecordList& list) {
  DataFile* file = nullptr;
  if (int rc = file_of(list, file); rc < 0) return rc;
  file->free_filters();
  if (int rc = list.prepare_sort(*file); rc != 0) {
    list.skipped_in_reading_ = false;
    return rc;
  }
  int rc = file->sort_records();
  if (rc == 0) rc = list.read_all_items(*file);
  // The filters are gone: a file read into the list from now on is not asked.
  list.skipped_in_reading_ = false;
  return rc;
}

int ListStore::load_list(NumberedRecordList& list) {
  list.clear_items();
  if (int rc = open_read(list); rc != 0) return rc;
  return read_all(list);
}

}  // namespace tlv
