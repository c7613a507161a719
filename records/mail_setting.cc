/*
 * Maps the mail options and a user's cached mail count to keyed text records in data files. One
 * table lists the option keys, and setting, clearing, reading and writing the options all go
 * through it, so a key's default, its place in the file and the kind of record it belongs to are
 * decided together. Whether the record has a user picks both the path and the keys used, so the
 * user id must be set before a load or save. The count handles its single key by hand.
 */
#include "records/mail_setting.h"

#include "records/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_table.h"
#include "store/install_paths.h"

namespace tlv {

namespace {

constexpr int kLeastBreakSize = 30;
constexpr int kMostBreakSize = 250;

// Both limits are allowed: with brflg 1, sizes 30 and 250 pass while 29, 251 and an empty size are
// refused. With brflg 0 the size is not looked at, so 999 is stored as it is.
bool break_size_refused(const MailSetting& s) {
  const int size = s.brsize.as_int();
  return field_text_is_1(s.brflg) && (size < kLeastBreakSize || size > kMostBreakSize);
}

bool of_system(const MailSetting& s) { return s.is_system_record(); }
bool of_user(const MailSetting& s) { return !s.is_system_record(); }

// Runs as a write step just ahead of the brflg and brsize rows, for the system record only. A
// nonzero code ends the save and the file keeps its old text.
int check_break_size(MailSetting& s, DataFile&) { return break_size_refused(s) ? kBadBreakSize : 0; }

using MailT = MailSetting;

// The keys in file order. The system record takes the installation's
// options, a user's the per-user ones; the logging switches and the user's
// filter and line-break options are read but not written.
constexpr FieldSpec<MailT> kMailFields[] = {
    id_list<&MailT::defacc>("defacc", false, ReadFailure::Ignored).written_if(of_user),
    field<&MailT::send>("send", Put::Value, "1"),
    field<&MailT::sendsave>("sendsave", Put::Value, "1"),
    field<&MailT::sendlog>("sendlog", Put::Value, "1").written_if(never<MailT>),
    field<&MailT::recvlog>("recvlog", Put::Value, "1").written_if(never<MailT>),
    field<&MailT::indent>("indent", Put::Value, ">"),
    field<&MailT::body>("body", Put::Value, "0"),
    field<&MailT::pfilter>("pfilter", Put::Value, "1").written_if(of_system),
    field<&MailT::bodysize>("bodysize", Put::Integer).written_if(of_system).read_if(of_system),
    part<MailT>({.write = check_break_size}).written_if(of_system),
    field<&MailT::brflg>("brflg", Put::Value, "0").written_if(of_system),
    field<&MailT::brsize>("brsize", Put::Integer).written_if(of_system),
    field<&MailT::mailintg>("mailintg", Put::Value, "0").written_if(of_system).read_if(of_system),
    field<&MailT::mailuse>("mailuse", Put::Value, "1"),
    field<&MailT::signdefault>("signdefault").written_if(of_user).read_if(of_user),
    field<&MailT::mhmsgid>("mhmsgid", Put::Value, "0").written_if(of_user).read_if(of_user),
    base_part<MailT, PagedListSetting, ReadFailure::Ignored>(),
};
using MailFields = FieldTable<kMailFields>;

}  // namespace

// ---- MailSetting -----------------------------------------------------------------

MailSetting::MailSetting() { clear(); }

int MailSetting::set_field(const char* key, const char* text) { return MailFields::set(*this, key, text); }

void MailSetting::clear() { MailFields::clear(*this); }

int MailSetting::path(std::string& out) const {
  return no_throw([&] {
    out =
        is_system_record() ? std::string("mail/setting") : str_path_with_id("user", owner().as_int()) + "/mail/setting";
    return 0;
  });
}

int MailSetting::write_fields(DataFile& file) { return MailFields::write(*this, file); }

int MailSetting::read_fields(DataFile& file) { return MailFields::read(*this, file); }

// ---- MailCount -------------------------------------------------------------------

void MailCount::clear() { count.reset(); }

int MailCount::path(std::string& out) const {
  // Tested before the path is built, so load and store without a user end in kNoOwner.
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", owner.as_int()) + "/mail/count";
    return 0;
  });
}

int MailCount::write_fields(DataFile& file) { return file.put_value("count", count); }

int MailCount::read_fields(DataFile& file) {
  // The result of get is dropped: a record without the key still loads with 0.
  file.get("count", count);
  return 0;
}

int MailCount::store(const char* user_id, int count_value) {
  // Record id, user and count are set before the store is used, so a bad user id returns with no
  // file touched.
  set_id(1);
  if (int rc = record_set_user_id(user_id); rc != 0) return rc;
  if (int rc = count.set_int(count_value); rc != 0) return rc;
  int rc = 0;
  rc = with_store(nullptr, [&](DataStore& store) { return store.save_single(*this); });
  // Success and failures other than kMissing end here; the insert below gets a store call of its
  // own.
  if (rc != kMissing) return rc;
  // No record 1 to replace: it is added, and that is what the caller hears.
  return with_store(nullptr, [&](DataStore& store) { return store.insert(*this); });
}

}  // namespace tlv
