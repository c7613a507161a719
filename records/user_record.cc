#include "records/user_record.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "records/app_config.h"
#include "records/catalog.h"
#include "records/codes.h"
#include "records/group_record.h"
#include "records/password_scrambler.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"
#include "store/sjis.h"

namespace tlv {

namespace {

constexpr const char* kWordKey = "_word";
constexpr const char* kAssignGroupKey = "assigngroup";
// What a form sends back for a password the user did not touch.
constexpr std::string_view kPasswordMask = "***************";

// What reading makes of a stored "_word": the unscrambled text, or empty when
// it does not unscramble or does not fit the password.
void password_of_word(const FieldValue& word, TextValue64& out) {
  out.reset();
  TextValue256 scratch;
  scratch.set(word.c_str());
  PasswordScrambler scrambler;
  if (scrambler.set_scrambled(scratch.c_str()) != 0 || scrambler.unscramble() != 0) return;
  out.set(scrambler.plain().c_str());
}

// The identifiers answer a refused text with codes of their own.
int refusal_as(int rc, int code) { return rc == kNotAllowed ? code : rc; }

// Written and read only in the English installation: Name is composed from them.
bool in_english(const UserRecord&) { return app_language_is_english(); }

}  // namespace

const char* name_or_nothing(RequiredTextValue& name) {
  if (name.is_empty()) {
    const char* nothing = msg_text("comdatanothing");
    name.set(nothing != nullptr ? nothing : "");
  }
  return name.c_str();
}

int index_count_without_lastid(DataFile& file) {
  const int fields = file.field_count();
  for (file.first_field(); !file.fields_done(); file.next_field()) {
    if (file.current_field_is_lastid()) return fields - 1;
  }
  return fields;
}

UserRecord::UserRecord()
    : assigngroup_(std::make_unique<GroupIndexList>()), own_group_(std::make_unique<GroupRecord>()) {
  UserRecord::clear();
}

UserRecord::~UserRecord() = default;

// An empty level leaves the stored one alone; records from before the mail
// flags existed stay without them. The resets give level "0" and
// mailusecorp "1"; the other mail flags start closed and unused.
struct UserRecord::Fields {
  using U = UserRecord;

  static bool level_given(const U& r) { return !r.level_.is_empty(); }
  static bool mail_flags_kept(const U& r) { return !r.mailclosecorp_.is_empty(); }

  static int set_login_id(U& r, const char* text) { return refusal_as(r.login_id_.set(text), kBadLoginId); }
  static int set_postcode(U& r, const char* text) { return refusal_as(r.postcode_.set(text), kBadPostcode); }
  static int set_mobileid(U& r, const char* text) { return refusal_as(r.mobileid_.set(text), kBadMobileId); }

  // After the English names are written, Name is what they compose.
  static int name_to_write(U& r, DataFile&) {
    if (app_language_is_english()) {
      if (int rc = r.compose_english_name(); rc != 0) return rc;
    }
    return r.name_.is_empty() ? kRequiredEmpty : 0;
  }

  static int set_word(U& r, const char* key, const char* text) {
    if (!key_equals(key, kWordKey)) return kUnknownKey;
    r.password_given_ = true;
    return r.password_.set(text);
  }
  static void clear_word(U& r) {
    r.password_.reset();
    r.stored_word_.reset();
    r.password_given_ = false;
  }
  static int write_word(U& r, DataFile& file) { return r.write_password(file); }
  static int read_word(U& r, DataFile& file) {
    r.stored_word_.reset();
    r.password_given_ = false;
    file.get(kWordKey, r.stored_word_);
    // A missing key leaves the password as it was; a present one replaces it.
    if (!file.fields_done()) password_of_word(r.stored_word_, r.password_);
    return 0;
  }

  static int set_group(U& r, const char* key, const char* text) {
    return key_equals(key, kAssignGroupKey) ? r.assigngroup_->add_id(int_reading(text), false) : kUnknownKey;
  }
  static int write_groups(U& r, DataFile& file) {
    return r.assigngroup_->write_sub_object_ids(file, kAssignGroupKey, false);
  }
  static int read_groups(U& r, DataFile& file) {
    r.assigngroup_->read_sub_object_items(file, kAssignGroupKey);
    return 0;
  }

  static constexpr FieldSpec<U> kSpecs[] = {
      field<&U::first_name_>("FirstName").written_if(in_english).read_if(in_english),
      field<&U::middle_name_>("MiddleName").written_if(in_english).read_if(in_english),
      field<&U::last_name_>("LastName").written_if(in_english).read_if(in_english),
      part<U>({.write = name_to_write}),
      field<&U::name_>("Name"),
      field<&U::login_id_>("UserID").set_by(set_login_id),
      field<&U::mail_>("Mail"),
      field<&U::level_>("level").written_if(level_given),
      field<&U::group_>("Group"),
      part<U>({.set = set_word, .clear = clear_word, .write = write_word, .read = read_word}),
      field<&U::kana_>("Kana"),
      field<&U::office_>("Office"),
      field<&U::dept1_>("Dept1"),
      field<&U::dept2_>("Dept2"),
      field<&U::post_>("Post"),
      field<&U::postcode_>("postcode").set_by(set_postcode),
      field<&U::tel1_>("Tel1"),
      field<&U::tel2_>("Tel2"),
      field<&U::naisen_>("Naisen"),
      field<&U::tel_fax_>("TelFax"),
      field<&U::tel_home_>("TelHome"),
      field<&U::tel_other_>("TelOther"),
      field<&U::tel_hand_>("TelHand"),
      field<&U::mobileid_>("mobileid").set_by(set_mobileid),
      part<U>({.set = set_group,
               .clear = [](U& r) { r.assigngroup_->clear(); },
               .write = write_groups,
               .read = read_groups}),
      field<&U::mailmobile_>("mailmobile"),
      field<&U::mailprivate_>("mailprivate"),
      field<&U::mailother_>("mailother"),
      field<&U::mailclosecorp_>("mailclosecorp").written_if(mail_flags_kept),
      field<&U::mailclosemobile_>("mailclosemobile", Put::Value, "1").written_if(mail_flags_kept),
      field<&U::mailcloseprivate_>("mailcloseprivate", Put::Value, "1").written_if(mail_flags_kept),
      field<&U::mailcloseother_>("mailcloseother", Put::Value, "1").written_if(mail_flags_kept),
      field<&U::mailusecorp_>("mailusecorp").written_if(mail_flags_kept),
      field<&U::mailusemobile_>("mailusemobile", Put::Value, "0").written_if(mail_flags_kept),
      field<&U::mailuseprivate_>("mailuseprivate", Put::Value, "0").written_if(mail_flags_kept),
      field<&U::mailuseother_>("mailuseother", Put::Value, "0").written_if(mail_flags_kept),
  };
};

int UserRecord::set_field(const char* key, const char* text) { return FieldTable<Fields::kSpecs>::set(*this, key, text); }

const char* UserRecord::display_text() const { return name_or_nothing(name_); }

void UserRecord::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int UserRecord::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("user", id()) + "/info";
  return 0;
}

int UserRecord::read_fields(DataFile& file) {
  FieldTable<Fields::kSpecs>::read(*this, file);
  return 0;
}

// First name, a blank and last name; cut on a character boundary so that the
// written Name can be read back.
int UserRecord::compose_english_name() {
  if (first_name_.is_empty()) return 0;
  std::string composed = first_name_.c_str();
  if (!last_name_.is_empty()) {
    composed += ' ';
    composed += last_name_.c_str();
  }
  sjis_truncate(composed, static_cast<std::size_t>(name_.capacity() - 1));
  return name_.set(composed.c_str());
}

int UserRecord::write_password(DataFile& file) {
  if (std::string_view(password_.c_str()) == kPasswordMask) return 0;
  // An empty password given by key removes the word, also one that does not
  // unscramble (it reads as the empty password too).
  if (password_given_ && password_.is_empty()) return file.put(kWordKey, "", true);
  TextValue64 as_read;
  password_of_word(stored_word_, as_read);
  if (password_.compare(as_read.c_str()) == 0) return file.put_value(kWordKey, stored_word_);
  PasswordScrambler scrambler(password_.c_str());
  return file.put(kWordKey, scrambler.scrambled(), true);
}

int UserRecord::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

int UserIndexList::path(std::string& out) const {
  out = "user/index";
  return 0;
}

int UserIndexList::index_item_count(DataFile& file) { return index_count_without_lastid(file); }

std::unique_ptr<DataObject> UserIndexList::new_item() {
  return new_list_member<UserRecord>();
}

}  // namespace tlv
