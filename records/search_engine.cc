/*
 * Connects the records of module/sengine with entries in memory and remembers which entry of a
 * loaded list is chosen. An entry leaves setting, clearing, reading and writing to one FieldTable
 * over Fields::kSpecs, so a key added there takes part in all four. The list fills itself through
 * a ListStore and keeps current_ as a plain pointer to an entry it does not own separately.
 */
#include "records/search_engine.h"

#include <new>

#include "records/codes.h"
#include "records/module_list.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

constexpr char kSearchEnginePath[] = "module/sengine";

}  // namespace

struct SearchEngineEntry::Fields {
  static constexpr FieldSpec<SearchEngineEntry> kSpecs[] = {
      field<&SearchEngineEntry::name_>("Name"),
      field<&SearchEngineEntry::url_>("Url"),
  };
};

int SearchEngineEntry::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void SearchEngineEntry::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int SearchEngineEntry::path(std::string& out) const {
  return no_throw([&] {
    out = kSearchEnginePath;
    return 0;
  });
}

int SearchEngineEntry::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int SearchEngineEntry::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

// ---- SearchEngineList ------------------------------------------------------------

SearchEngineList::~SearchEngineList() { clear_items(); }

int SearchEngineList::path(std::string& out) const {
  return no_throw([&] {
    out = kSearchEnginePath;
    return 0;
  });
}

void SearchEngineList::free_item(std::unique_ptr<DataObject> item) {
  // The comparison needs the item still alive; afterwards current_ would dangle.
  if (item.get() == current_) current_ = nullptr;
  item.reset();
}

std::unique_ptr<DataObject> SearchEngineList::new_item() {
  // Out of memory gives a null pointer instead of an exception.
  return std::unique_ptr<DataObject>(new (std::nothrow) SearchEngineEntry());
}

int SearchEngineList::load() {
  // Cleared first, so that nothing stays selected even when the load fails.
  current_ = nullptr;
  ListStore store;
  int rc = store.load_list(*this);
  return rc == kMissing ? 0 : rc;
}

bool SearchEngineList::select_by_id(int id) {
  for (const std::unique_ptr<DataObject>& item : items()) {
    if (item != nullptr && item->id() == id) {
      current_ = static_cast<SearchEngineEntry*>(item.get());
      return true;
    }
  }
  return false;
}

// The cast relies on new_item making only SearchEngineEntry objects.
SearchEngineEntry* SearchEngineList::entry(int index) const { return static_cast<SearchEngineEntry*>(item(index)); }

}  // namespace tlv
