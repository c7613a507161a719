/*
 * Binds each menu value to its key, default and place in the file through one table, which
 * clearing, reading, writing, key lookup and copying share. The user id stays outside that table
 * and picks the file. Copying loads a system object, sets the user's values from its texts and
 * saves them under the user's path.
 */
#include "records/topmenu_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"

namespace tlv {

TopMenuSetting::TopMenuSetting() { TopMenuSetting::clear(); }

namespace {

using TopMenuT = TopMenuSetting;

}  // namespace

struct TopMenuSetting::Fields {
  // This order is the line order of a new record and differs from the members' order in the class:
  // enq and iconmenu come before sch. Moving a row changes the files written.
  static constexpr FieldSpec<TopMenuT> kSpecs[] = {
      tlv::field<&TopMenuT::info_>("info", Put::Value, "5"),        tlv::field<&TopMenuT::mail_>("mail", Put::Value, "5"),
      tlv::field<&TopMenuT::memo_>("memo", Put::Value, "5"),        tlv::field<&TopMenuT::circle_>("circle", Put::Value, "5"),
      tlv::field<&TopMenuT::flow_>("flow", Put::Value, "5"),        tlv::field<&TopMenuT::koubai_>("koubai", Put::Value, "5"),
      tlv::field<&TopMenuT::forum_>("forum", Put::Value, "5"),      tlv::field<&TopMenuT::todo_>("todo", Put::Value, "5"),
      tlv::field<&TopMenuT::memp_>("memp", Put::Value, "5"),        tlv::field<&TopMenuT::cab_>("cab", Put::Value, "5"),
      tlv::field<&TopMenuT::report_>("report", Put::Value, "5"),    tlv::field<&TopMenuT::enq_>("enq", Put::Value, "5"),
      tlv::field<&TopMenuT::iconmenu_>("iconmenu", Put::Value, "0"), tlv::field<&TopMenuT::sch_>("sch", Put::Value, "1"),
      tlv::field<&TopMenuT::schgrp_>("schgrp", Put::Value, "1"),
  };
};
FieldValue* TopMenuSetting::field(const char* key) { return FieldTable<Fields::kSpecs>::find(*this, key); }

int TopMenuSetting::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void TopMenuSetting::clear() {
  // Stops the build when a row is added or removed without changing kFieldCount.
  static_assert(std::size(Fields::kSpecs) == kFieldCount);
  // The user id has no row, so it outlasts this call and path still names the same file.
  FieldTable<Fields::kSpecs>::clear(*this);
}

int TopMenuSetting::path(std::string& out) const {
  out = user_id_.is_empty() ? "topmenu/setting" : "user/" + std::string(user_id_.c_str()) + "/topmenu/setting";
  return 0;
}

int TopMenuSetting::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int TopMenuSetting::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int TopMenuSetting::set_user_id(const char* text) { return user_id_.set(text); }

int TopMenuSetting::copy_from_system() {
  if (user_id_.is_empty()) return 0;
  TopMenuSetting system;
  // With kMissing the system object holds the defaults, and those are copied.
  if (int rc = system.load(); rc != 0 && rc != kMissing) return rc;
  return copy_from(system);
}

int TopMenuSetting::copy_from(TopMenuSetting& system) {
  if (user_id_.is_empty()) return 0;
  for (const FieldSpec<TopMenuSetting>& f : FieldTable<Fields::kSpecs>::specs()) {
    // A refused value ends the copy before the save: the file stays as it was, though the fields
    // set so far have changed in memory.
    if (int rc = f.value(*this).set(f.value(system).c_str()); rc != 0) return rc;
  }
  return save_as_record_one();
}

}  // namespace tlv
