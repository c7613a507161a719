#include "records/item_restriction_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"

namespace tlv {

// Only the system's record stores the two item lists.
struct ItemRestrictionSetting::Fields {
  static constexpr FieldSpec<ItemRestrictionSetting> kSpecs[] = {
      base_part<ItemRestrictionSetting, PagedListSetting, ReadFailure::Ignored>(),
      field<&ItemRestrictionSetting::nochgitem_>("nochgitem"),
      field<&ItemRestrictionSetting::nodispitem_>("nodispitem"),
  };
};

int ItemRestrictionSetting::set_field(const char* key, const char* text) {
  return FieldTable<Fields::kSpecs>::set(*this, key, text);
}

void ItemRestrictionSetting::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int ItemRestrictionSetting::write_fields(DataFile& file) {
  if (!is_system_record()) return PagedListSetting::write_fields(file);
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

int ItemRestrictionSetting::read_fields(DataFile& file) {
  if (is_system_record()) return FieldTable<Fields::kSpecs>::read(*this, file);
  PagedListSetting::read_fields(file);
  return 0;
}

// No item is empty, so an empty or null name is never listed; the walk
// leaves the cursor at the start.
bool ItemRestrictionSetting::is_item_changeable(const char* name) { return !nochgitem_.contains(name); }

bool ItemRestrictionSetting::is_item_displayed(const char* name) { return !nodispitem_.contains(name); }

}  // namespace tlv
