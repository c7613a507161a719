#include "todo/codes.h"
#include "todo/todo_setting.h"

#include <string>

#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"

namespace tlv {

namespace {

using TodoSettingT = TodoSetting;

// The ToDo keeps completed items 12 months, not the lists' default: set
// after the base's clear.
constexpr FieldSpec<TodoSettingT> kTodoSettingFields[] = {
    field<&TodoSettingT::sendtime>("sendtime", Put::Text, "0000"),
    field<&TodoSettingT::urow>("urow", Put::Integer, "100"),
    base_part<TodoSettingT, PagedListSetting>(),
    part<TodoSettingT>({.clear = [](TodoSettingT& r) { r.keep_period().set_int(12); }}),
};
using TodoSettingFields = FieldTable<kTodoSettingFields>;

}  // namespace

int TodoSetting::set_field(const char* key, const char* text) { return TodoSettingFields::set(*this, key, text); }

void TodoSetting::clear() { TodoSettingFields::clear(*this); }

int TodoSetting::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("todo/setting") : "user/" + std::string(owner().c_str()) + "/todo/setting";
    return 0;
  });
}

int TodoSetting::write_fields(DataFile& file) { return TodoSettingFields::write(*this, file); }

int TodoSetting::read_fields(DataFile& file) { return TodoSettingFields::read(*this, file); }

int TodoSetting::load(const char* owner_id) {
  // Null keeps the owner already set; a refused id returns before anything is read.
  if (owner_id != nullptr) {
    if (int rc = setting_set_user_id(owner_id); rc != 0) return rc;
  }
  const int rc = PagedListSetting::load();
  if (rc == kMissing) {
    // Resets values left from an earlier load; the owner survives, so a later save still goes to
    // the user's file.
    clear();  // neither file: the defaults
    return 0;
  }
  return rc;
}

}  // namespace tlv
