#include "records/topmenu_setting.h"

#include "records/codes.h"
#include "store/data_file.h"

namespace tlv {

TopMenuSetting::TopMenuSetting() { TopMenuSetting::clear(); }

std::array<KeyedField, TopMenuSetting::kFieldCount> TopMenuSetting::stored_fields() {
  return {{{"info", &info_},
           {"mail", &mail_},
           {"memo", &memo_},
           {"circle", &circle_},
           {"flow", &flow_},
           {"koubai", &koubai_},
           {"forum", &forum_},
           {"todo", &todo_},
           {"memp", &memp_},
           {"cab", &cab_},
           {"report", &report_},
           {"enq", &enq_},
           {"iconmenu", &iconmenu_},
           {"sch", &sch_},
           {"schgrp", &schgrp_}}};
}

FieldValue* TopMenuSetting::field(const char* key) { return keyed_field(key, stored_fields()); }

int TopMenuSetting::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text, stored_fields());
}

void TopMenuSetting::clear() {
  for (IntegerValue* v : {&info_, &mail_, &memo_, &circle_, &flow_, &koubai_, &forum_, &todo_, &memp_, &cab_,
                         &report_, &enq_})
    v->set_int(5);
  sch_.set("1");
  schgrp_.set("1");
  iconmenu_.set("0");
}

int TopMenuSetting::path(std::string& out) const {
  out = user_id_.is_empty() ? "topmenu/setting" : "user/" + std::string(user_id_.c_str()) + "/topmenu/setting";
  return 0;
}

int TopMenuSetting::write_fields(DataFile& file) { return put_keyed_fields(file, stored_fields()); }

int TopMenuSetting::read_fields(DataFile& file) {
  get_keyed_fields(file, stored_fields());
  return 0;
}

int TopMenuSetting::set_user_id(const char* text) { return user_id_.set(text); }

int TopMenuSetting::copy_from_system() {
  if (user_id_.is_empty()) return 0;
  TopMenuSetting system;
  if (int rc = system.load(); rc != 0 && rc != kMissing) return rc;
  return copy_from(system);
}

int TopMenuSetting::copy_from(TopMenuSetting& system) {
  if (user_id_.is_empty()) return 0;
  const auto from = system.stored_fields();
  const auto to = stored_fields();
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (int rc = to[i].value->set(from[i].value->c_str()); rc != 0) return rc;
  }
  return save_as_record_one();
}

}  // namespace tlv
