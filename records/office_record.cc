#include "records/office_record.h"

#include "records/codes.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr const char* kOfficeFile = "office";

}  // namespace

// ---- OfficeInfo -----------------------------------------------------------------

OfficeInfo::OfficeInfo() { OfficeInfo::clear(); }

std::array<KeyedField, 6> OfficeInfo::company_fields() {
  return {{{"Name", &name_}, {"Mail", &mail_}, {"Url", &url_}, {"Tel", &tel_}, {"Fax", &fax_}, {"Login", &login_}}};
}

int OfficeInfo::set_field(const char* key, const char* text) {
  return set_keyed_field(key, text, company_fields());
}

void OfficeInfo::clear() {
  name_.reset();
  mail_.reset();
  url_.reset();
  tel_.reset();
  fax_.reset();
  login_.reset();
}

int OfficeInfo::path(std::string& out) const {
  out = kOfficeFile;
  return 0;
}

int OfficeInfo::write_fields(DataFile& file) {
  if (name_.is_empty()) return kRequiredEmpty;
  return put_keyed_fields(file, company_fields());
}

int OfficeInfo::read_fields(DataFile& file) {
  // The name's code is not looked at: a record stored without one still loads.
  file.get("Name", name_);
  return get_keyed_fields(file, KeyedFields(company_fields()).subspan(1));
}

// ---- OfficeRecord ---------------------------------------------------------------

OfficeRecord::OfficeRecord() {
  mailuse_.set("1");
  OfficeInfo::clear();
}

std::array<KeyedField, 8> OfficeRecord::image_fields() {
  return {{{"loginimg", &login_image_.file_name},
           {"loginlogo", &login_image_.display_name},
           {"loginmime", &login_image_.mime_type},
           {"topimg", &top_image_.file_name},
           {"toplogo", &top_image_.display_name},
           {"topmime", &top_image_.mime_type},
           {"mailuse", &mailuse_},
           {"savepwdkind", &savepwdkind_}}};
}

int OfficeRecord::set_field(const char* key, const char* text) {
  int rc = set_keyed_field(key, text, image_fields());
  return rc == kUnknownKey ? OfficeInfo::set_field(key, text) : rc;
}

int OfficeRecord::write_fields(DataFile& file) {
  if (int rc = OfficeInfo::write_fields(file); rc != 0) return rc;
  return put_keyed_fields(file, image_fields());
}

int OfficeRecord::read_fields(DataFile& file) {
  if (int rc = OfficeInfo::read_fields(file); rc != 0) return rc;
  get_keyed_fields(file, image_fields());
  return 0;
}

int OfficeRecord::full_path(std::string& out) const {
  out = app_file_path(kOfficeFile);
  return 0;
}

}  // namespace tlv
