#include "records/mail_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kLeastBreakSize = 30;
constexpr int kMostBreakSize = 250;

bool break_size_refused(const MailSetting& s) {
  const int size = s.brsize.as_int();
  return field_text_is_1(s.brflg) && (size < kLeastBreakSize || size > kMostBreakSize);
}

}  // namespace

// ---- MailSetting -----------------------------------------------------------------

MailSetting::MailSetting() { clear(); }

std::array<KeyedField, 8> MailSetting::options_of_both() {
  return {{{"send", &send},
           {"sendsave", &sendsave},
           {"sendlog", &sendlog},
           {"recvlog", &recvlog},
           {"indent", &indent},
           {"body", &body},
           {"pfilter", &pfilter},
           {"mailuse", &mailuse}}};
}

int MailSetting::set_field(const char* key, const char* text) {
  if (key == nullptr) return kUnknownKey;
  if (key_equals(key, "defacc")) return defacc.add_id(int_reading(text != nullptr ? text : ""), false);
  std::array<KeyedField, 8> both = options_of_both();
  FieldValue* value = keyed_field(key, both);
  if (value == nullptr) {
    value = keyed_field(key, keyed({{"signdefault", &signdefault},
                                    {"mhmsgid", &mhmsgid},
                                    {"bodysize", &bodysize},
                                    {"brflg", &brflg},
                                    {"brsize", &brsize},
                                    {"mailintg", &mailintg}}));
  }
  return value != nullptr ? value->set(text) : PagedListSetting::set_field(key, text);
}

void MailSetting::clear() {
  PagedListSetting::clear();
  defacc.clear();
  for (CheckboxValue* on : {&send, &sendsave, &sendlog, &recvlog, &pfilter, &mailuse}) on->set("1");
  for (CheckboxValue* off : {&body, &mhmsgid, &brflg, &mailintg}) off->set("0");
  indent.set(">");
  for (IntegerValue* n : {&bodysize, &signdefault, &brsize}) n->reset();
}

int MailSetting::path(std::string& out) const {
  return no_throw([&] {
    out =
        is_system_record() ? std::string("mail/setting") : str_path_with_id("user", owner().as_int()) + "/mail/setting";
    return 0;
  });
}

int MailSetting::write_fields(DataFile& file) {
  const bool system = is_system_record();
  if (!system) {
    if (int rc = defacc.write_sub_object_ids(file, "defacc", false); rc != 0) return rc;
  }
  if (int rc = put_keyed_fields(file, {{"send", &send}, {"sendsave", &sendsave}, {"indent", &indent}, {"body", &body}});
      rc != 0) {
    return rc;
  }
  if (system) {
    if (int rc = write_system_options(file); rc != 0) return rc;
  }
  if (int rc = file.put_value("mailuse", mailuse); rc != 0) return rc;
  if (!system) {
    if (int rc = file.put_value("signdefault", signdefault); rc != 0) return rc;
    if (int rc = file.put_value("mhmsgid", mhmsgid); rc != 0) return rc;
  }
  return PagedListSetting::write_fields(file);
}

int MailSetting::write_system_options(DataFile& file) {
  if (int rc = file.put_value("pfilter", pfilter); rc != 0) return rc;
  if (int rc = file.put_int("bodysize", bodysize.as_int()); rc != 0) return rc;
  if (break_size_refused(*this)) return kBadBreakSize;
  if (int rc = file.put_value("brflg", brflg); rc != 0) return rc;
  if (int rc = file.put_int("brsize", brsize.as_int()); rc != 0) return rc;
  return file.put_value("mailintg", mailintg);
}

int MailSetting::read_fields(DataFile& file) {
  defacc.read_sub_object_items(file, "defacc");
  std::array<KeyedField, 8> both = options_of_both();
  get_keyed_fields(file, both);
  if (is_system_record()) {
    file.get("bodysize", bodysize);
    file.get("mailintg", mailintg);
  } else {
    file.get("signdefault", signdefault);
    file.get("mhmsgid", mhmsgid);
  }
  file.get("brflg", brflg);
  file.get("brsize", brsize);
  PagedListSetting::read_fields(file);
  return 0;
}

// ---- MailCount -------------------------------------------------------------------

void MailCount::clear() { count.reset(); }

int MailCount::path(std::string& out) const {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", owner.as_int()) + "/mail/count";
    return 0;
  });
}

int MailCount::write_fields(DataFile& file) { return file.put_value("count", count); }

int MailCount::read_fields(DataFile& file) {
  file.get("count", count);
  return 0;
}

int MailCount::store(const char* user_id, int count_value) {
  set_id(1);
  if (int rc = record_set_user_id(user_id); rc != 0) return rc;
  if (int rc = count.set_int(count_value); rc != 0) return rc;
  int rc = 0;
  rc = with_store(nullptr, [&](DataStore& store) { return store.save_single(*this); });
  if (rc != kMissing) return rc;
  // No record 1 to replace: it is added, and that is what the caller hears.
  return with_store(nullptr, [&](DataStore& store) { return store.insert(*this); });
}

}  // namespace tlv
