#include "todo/codes.h"
#include "todo/todo_setting.h"

#include <string>

#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {

int TodoSetting::set_field(const char* key, const char* text) {
  if (key_equals(key, "sendtime")) return sendtime.set(text);
  if (key_equals(key, "urow")) return urow.set(text);
  return PagedListSetting::set_field(key, text);
}

void TodoSetting::clear() {
  PagedListSetting::clear();
  sendtime.set("0000");
  keep_period().set_int(12);
  urow.set_int(100);
}

int TodoSetting::path(std::string& out) const {
  return no_throw([&] {
    out = is_system_record() ? std::string("todo/setting") : "user/" + std::string(owner().c_str()) + "/todo/setting";
    return 0;
  });
}

int TodoSetting::write_fields(DataFile& file) {
  if (int rc = file.put("sendtime", sendtime.c_str(), false); rc != 0) return rc;
  if (int rc = file.put_int("urow", urow.as_int()); rc != 0) return rc;
  return PagedListSetting::write_fields(file);
}

int TodoSetting::read_fields(DataFile& file) {
  file.get("sendtime", sendtime);
  file.get("urow", urow);
  return PagedListSetting::read_fields(file);
}

int TodoSetting::load(const char* owner_id) {
  if (owner_id != nullptr) {
    if (int rc = setting_set_user_id(owner_id); rc != 0) return rc;
  }
  const int rc = PagedListSetting::load();
  if (rc == kMissing) {
    clear();  // neither file: the defaults
    return 0;
  }
  return rc;
}

}  // namespace tlv
