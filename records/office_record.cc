#include "records/office_record.h"

#include "records/codes.h"
#include "records/keyed_fields.h"
#include "store/data_file.h"
#include "store/field_table.h"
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

// The company's keys first. A clear leaves the images, the mail use and the
// password-saving kind alone.
struct OfficeRecord::Fields {
  static constexpr FieldSpec<OfficeRecord> kSpecs[] = {
      base_part<OfficeRecord, OfficeInfo>(),
      field<&OfficeRecord::login_image_, &FileRef::file_name>("loginimg", Put::Value, Clear::Keep),
      field<&OfficeRecord::login_image_, &FileRef::display_name>("loginlogo", Put::Value, Clear::Keep),
      field<&OfficeRecord::login_image_, &FileRef::mime_type>("loginmime", Put::Value, Clear::Keep),
      field<&OfficeRecord::top_image_, &FileRef::file_name>("topimg", Put::Value, Clear::Keep),
      field<&OfficeRecord::top_image_, &FileRef::display_name>("toplogo", Put::Value, Clear::Keep),
      field<&OfficeRecord::top_image_, &FileRef::mime_type>("topmime", Put::Value, Clear::Keep),
      field<&OfficeRecord::mailuse_>("mailuse", Put::Value, Clear::Keep),
      field<&OfficeRecord::savepwdkind_>("savepwdkind", Put::Value, Clear::Keep),
  };
};

int OfficeRecord::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void OfficeRecord::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int OfficeRecord::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int OfficeRecord::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int OfficeRecord::full_path(std::string& out) const {
  out = app_file_path(kOfficeFile);
  return 0;
}

}  // namespace tlv
