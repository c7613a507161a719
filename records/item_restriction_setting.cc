#include "records/item_restriction_setting.h"

#include "records/codes.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"

namespace tlv {

int ItemRestrictionSetting::set_field(const char* key, const char* text) {
  int rc = set_keyed_field(key, text, {{"nochgitem", &nochgitem_}, {"nodispitem", &nodispitem_}});
  return rc == kUnknownKey ? PagedListSetting::set_field(key, text) : rc;
}

void ItemRestrictionSetting::clear() {
  PagedListSetting::clear();
  nochgitem_.reset();
  nodispitem_.reset();
}

int ItemRestrictionSetting::write_fields(DataFile& file) {
  if (int rc = PagedListSetting::write_fields(file); rc != 0) return rc;
  if (!is_system_record()) return 0;
  return put_keyed_fields(file, {{"nochgitem", &nochgitem_}, {"nodispitem", &nodispitem_}});
}

int ItemRestrictionSetting::read_fields(DataFile& file) {
  PagedListSetting::read_fields(file);
  if (is_system_record()) get_keyed_fields(file, {{"nochgitem", &nochgitem_}, {"nodispitem", &nodispitem_}});
  return 0;
}

// No item is empty, so an empty or null name is never listed; the walk
// leaves the cursor at the start.
bool ItemRestrictionSetting::is_item_changeable(const char* name) { return !nochgitem_.contains(name); }

bool ItemRestrictionSetting::is_item_displayed(const char* name) { return !nodispitem_.contains(name); }

}  // namespace tlv
