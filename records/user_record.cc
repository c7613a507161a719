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

auto UserRecord::english_name_fields() -> std::array<KeyedField, 3> {
  return {{{"FirstName", &first_name_}, {"MiddleName", &middle_name_}, {"LastName", &last_name_}}};
}

auto UserRecord::head_fields() -> std::array<KeyedField, 5> {
  return {{{"Name", &name_}, {"UserID", &login_id_}, {"Mail", &mail_}, {"level", &level_}, {"Group", &group_}}};
}

auto UserRecord::contact_fields() -> std::array<KeyedField, 14> {
  return {{{"Kana", &kana_},
           {"Office", &office_},
           {"Dept1", &dept1_},
           {"Dept2", &dept2_},
           {"Post", &post_},
           {"postcode", &postcode_},
           {"Tel1", &tel1_},
           {"Tel2", &tel2_},
           {"Naisen", &naisen_},
           {"TelFax", &tel_fax_},
           {"TelHome", &tel_home_},
           {"TelOther", &tel_other_},
           {"TelHand", &tel_hand_},
           {"mobileid", &mobileid_}}};
}

auto UserRecord::mail_address_fields() -> std::array<KeyedField, 3> {
  return {{{"mailmobile", &mailmobile_}, {"mailprivate", &mailprivate_}, {"mailother", &mailother_}}};
}

auto UserRecord::mail_flag_fields() -> std::array<KeyedField, 8> {
  return {{{"mailclosecorp", &mailclosecorp_},
           {"mailclosemobile", &mailclosemobile_},
           {"mailcloseprivate", &mailcloseprivate_},
           {"mailcloseother", &mailcloseother_},
           {"mailusecorp", &mailusecorp_},
           {"mailusemobile", &mailusemobile_},
           {"mailuseprivate", &mailuseprivate_},
           {"mailuseother", &mailuseother_}}};
}

auto UserRecord::value_fields() -> std::array<KeyedField, kValueFields> {
  const auto names = english_name_fields();
  const auto head = head_fields();
  const auto contact = contact_fields();
  const auto addresses = mail_address_fields();
  const auto flags = mail_flag_fields();
  std::array<KeyedField, kValueFields> all{};
  auto at = std::copy(names.begin(), names.end(), all.begin());
  at = std::copy(head.begin(), head.end(), at);
  at = std::copy(contact.begin(), contact.end(), at);
  at = std::copy(addresses.begin(), addresses.end(), at);
  std::copy(flags.begin(), flags.end(), at);
  return all;
}

int UserRecord::set_field(const char* key, const char* text) {
  if (key_equals(key, kWordKey)) {
    password_given_ = true;
    return password_.set(text);
  }
  if (key_equals(key, kAssignGroupKey)) return assigngroup_->add_id(int_reading(text), false);
  FieldValue* value = keyed_field(key, value_fields());
  if (value == nullptr) return kUnknownKey;
  const int rc = value->set(text);
  if (rc != kNotAllowed) return rc;
  // The identifiers answer with codes of their own.
  if (value == &login_id_) return kBadLoginId;
  if (value == &postcode_) return kBadPostcode;
  if (value == &mobileid_) return kBadMobileId;
  return rc;
}

const char* UserRecord::display_text() const { return name_or_nothing(name_); }

void UserRecord::clear() {
  // The resets give level "0" and mailusecorp "1"; the other mail flags
  // start closed and unused.
  for (const KeyedField& f : value_fields()) f.value->reset();
  password_.reset();
  stored_word_.reset();
  password_given_ = false;
  for (NumericFlagValue* closed : {&mailclosemobile_, &mailcloseprivate_, &mailcloseother_}) closed->set("1");
  for (CheckboxValue* unused : {&mailusemobile_, &mailuseprivate_, &mailuseother_}) unused->set("0");
  assigngroup_->clear();
}

int UserRecord::path(std::string& out) const {
  if (id_text()[0] == '\0') return kNoOwner;
  out = str_path_with_id("user", id()) + "/info";
  return 0;
}

int UserRecord::read_fields(DataFile& file) {
  const auto head = head_fields();
  get_keyed_fields(file, KeyedFields(head).first(1));
  if (app_language_is_english()) get_keyed_fields(file, english_name_fields());
  get_keyed_fields(file, KeyedFields(head).subspan(1));
  stored_word_.reset();
  password_given_ = false;
  file.get(kWordKey, stored_word_);
  // A missing key leaves the password as it was; a present one replaces it.
  if (!file.fields_done()) password_of_word(stored_word_, password_);
  get_keyed_fields(file, contact_fields());
  assigngroup_->read_sub_object_items(file, kAssignGroupKey);
  get_keyed_fields(file, mail_address_fields());
  get_keyed_fields(file, mail_flag_fields());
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

int UserRecord::write_fields(DataFile& file) {
  if (app_language_is_english()) {
    if (int rc = put_keyed_fields(file, english_name_fields()); rc != 0) return rc;
    if (int rc = compose_english_name(); rc != 0) return rc;
  }
  if (name_.is_empty()) return kRequiredEmpty;
  const auto head = head_fields();
  if (int rc = put_keyed_fields(file, KeyedFields(head).first(3)); rc != 0) return rc;
  // An empty level leaves the stored one alone.
  if (!level_.is_empty()) {
    if (int rc = file.put_value(head[3].key, level_); rc != 0) return rc;
  }
  if (int rc = file.put_value(head[4].key, group_); rc != 0) return rc;
  if (int rc = write_password(file); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, contact_fields()); rc != 0) return rc;
  if (int rc = assigngroup_->write_sub_object_ids(file, kAssignGroupKey, false); rc != 0) return rc;
  if (int rc = put_keyed_fields(file, mail_address_fields()); rc != 0) return rc;
  // Records from before the mail flags existed stay without them.
  if (mailclosecorp_.is_empty()) return 0;
  return put_keyed_fields(file, mail_flag_fields());
}

int UserIndexList::path(std::string& out) const {
  out = "user/index";
  return 0;
}

int UserIndexList::index_item_count(DataFile& file) { return index_count_without_lastid(file); }

std::unique_ptr<DataObject> UserIndexList::new_item() {
  return new_list_member<UserRecord>();
}

}  // namespace tlv
