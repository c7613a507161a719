/*
 * Answers set, clear, read and write from one table of keys, whose row order is the order in which
 * a new file gets its lines. The owner's number decides which file path names. clear and load add
 * what the table does not express: a value that has no key, and an icon that is hidden only when
 * no record was found.
 */
#include "records/user_preferences.h"

#include "records/codes.h"
#include "records/module_ids.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

// The keys in file order; the hidden icons are not set by key. What does
// not read leaves the preferences readable.
struct UserPreferences::Fields {
  static constexpr FieldSpec<UserPreferences> kSpecs[] = {
      base_part<UserPreferences, PagedListSetting, ReadFailure::Ignored>(),
      field<&UserPreferences::maillink_>("maillink", Put::Value, "1"),
      field<&UserPreferences::imageuse_>("imageuse", Put::Value, "1"),
      field<&UserPreferences::menusts_>("menusts", Put::Value, "1"),
      field<&UserPreferences::menucolor_>("menucolor", Put::Value, "1"),
      id_list<&UserPreferences::hideicon_>("hideicon", true, ReadFailure::Ignored, Settable::No),
      field<&UserPreferences::javascript_>("javascript", Put::Value, "1"),
      field<&UserPreferences::tagtarget_>("tagtarget", Put::Value, "1"),
  };
};
int UserPreferences::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

int UserPreferences::load() {
  int rc = PagedListSetting::load();
  if (rc == kMissing) {
    // A stored record whose hideicon list is empty stays without hidden icons, as only kMissing
    // gets here. If adding fails, that code replaces kMissing.
    if (int added = hideicon_.add_id(kMailModule, false); added != 0) return added;
  }
  return rc;
}

void UserPreferences::clear() {
  FieldTable<Fields::kSpecs>::clear(*this);
  // subwindow has no row in the table, so the table's clear passes it by.
  subwindow_.set("1");
}

int UserPreferences::path(std::string& out) const {
  const int user = owner().as_int();
  out = user != 0 ? str_path_with_id("user", user) + "/setting" : "module/setting";
  return 0;
}

int UserPreferences::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int UserPreferences::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

}  // namespace tlv
