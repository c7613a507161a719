/*
 * Reads, writes, sets and clears the office data by running FieldTable over a table of keys, one
 * table for each of the two record types. The order of a table is the order in which a new file
 * gets its keys. OfficeRecord's table begins with OfficeInfo's as a base part, so its passes take
 * in the company fields as well. One constant names both the data file and the directory of the
 * images.
 */
#include "records/office_record.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr const char* kOfficeFile = "office";

}  // namespace

// ---- OfficeInfo -----------------------------------------------------------------

OfficeInfo::OfficeInfo() { OfficeInfo::clear(); }

// The name's code is not looked at when read: a record stored without one
// still loads.
struct OfficeInfo::Fields {
  // Compares the key itself, so it must answer kUnknownKey for a key that belongs to another entry
  // of the table.
  static int set_name(OfficeInfo& r, const char* key, const char* text) {
    return key_equals(key, "Name") ? r.name_.set(text) : kUnknownKey;
  }
  static int read_name(OfficeInfo& r, DataFile& file) {
    file.get("Name", r.name_);
    return 0;
  }

  // The name is spelled out as a part because its read differs from its set: an empty text is
  // refused when set but accepted from a stored record.
  static constexpr FieldSpec<OfficeInfo> kSpecs[] = {
      part<OfficeInfo>({.set = set_name,
                        .clear = [](OfficeInfo& r) { r.name_.reset(); },
                        .write = [](OfficeInfo& r, DataFile& f) { return f.put_value("Name", r.name_); },
                        .read = read_name}),
      field<&OfficeInfo::mail_>("Mail"),
      field<&OfficeInfo::url_>("Url"),
      field<&OfficeInfo::tel_>("Tel"),
      field<&OfficeInfo::fax_>("Fax"),
      field<&OfficeInfo::login_>("Login"),
  };
};

int OfficeInfo::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

void OfficeInfo::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int OfficeInfo::path(std::string& out) const {
  out = kOfficeFile;
  return 0;
}

int OfficeInfo::write_fields(DataFile& file) {
  // Checked before the table runs, so that no key has been put when the refusal comes back.
  if (name_.is_empty()) return kRequiredEmpty;
  return FieldTable<Fields::kSpecs>::write(*this, file);
}

// Every field read; the first refusal of one but the name is returned.
int OfficeInfo::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_reporting(*this, file); }

// ---- OfficeRecord ---------------------------------------------------------------

OfficeRecord::OfficeRecord() {
  // Set here because a clear keeps mailuse and so would never give it this starting value.
  mailuse_.set("1");
  OfficeInfo::clear();
}

// The company's keys first. A clear leaves the images, the mail use and the
// password-saving kind alone.
struct OfficeRecord::Fields {
  // Each image is one FileRef spread over three keys. A key added here needs Clear::Keep if it is
  // to outlast a clear.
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

// A stored Login of "3" makes the base part fail, and that kMissing is returned.
int OfficeRecord::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read(*this, file); }

int OfficeRecord::full_path(std::string& out) const {
  // path() gives the bare "office" for the data file; this one puts the same word under the
  // attachment directory.
  out = app_file_path(kOfficeFile);
  return 0;
}

}  // namespace tlv
