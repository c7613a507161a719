#include "records/session.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "records/password_scrambler.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/field_table.h"
#include "store/file_util.h"
#include "store/install_paths.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

constexpr char kSessionDir[] = "user/session";
constexpr std::size_t kPlainKeyLength = 20;
// Session numbers have at most nine digits; 0 is no record id.
constexpr std::uint32_t kNumberLimit = 1000000000;

bool is_plain_key(std::string_view key) {
  if (key.size() != kPlainKeyLength) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last ten digits of a plain key; -1 when they are beyond any record id.
int key_number(std::string_view key) {
  std::int64_t n = 0;
  for (char c : key.substr(10)) n = n * 10 + (c - '0');
  return n <= INT_MAX ? static_cast<int>(n) : -1;
}

// A number from 1 to 999999999; false when the random source fails.
bool draw_session_number(int& out) {
  std::uint32_t r = 0;
  if (platform::random_bytes(&r, sizeof r) != platform::Err::None) return false;
  out = static_cast<int>(r % (kNumberLimit - 1)) + 1;
  return true;
}

}  // namespace

// The user id alone is stored, as a number; it is not set by key.
struct SessionRecord::Fields {
  static constexpr FieldSpec<SessionRecord> kSpecs[] = {
      field<&SessionRecord::user_id_>("UserID", Put::Integer, Clear::Reset, Settable::No),
  };
};

void SessionRecord::clear() { FieldTable<Fields::kSpecs>::clear(*this); }

int SessionRecord::path(std::string& out) const {
  if (*id_text() == '\0' || created_.is_empty()) return kNoOwner;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s/%s/%04d%02d%02d/%02d/%010d", "user", "session", created_.year(),
                created_.month(), created_.day(), created_.minute(), id());
  return no_throw([&] {
    out = buf;
    return 0;
  });
}

int SessionRecord::write_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::write(*this, file); }

// The setter's code of a refused user id is the read's.
int SessionRecord::read_fields(DataFile& file) { return FieldTable<Fields::kSpecs>::read_checked(*this, file); }

int SessionRecord::set_created(const char* text) { return created_.set(text); }

int SessionRecord::open_by_key(const char* value) {
  if (value == nullptr) return kMissingArgument;
  if (*value == '\0') return kMissing;
  int rc = session_key_.set(value);
  if (rc != 0) return rc;
  return no_throw([&] {
    std::string scrambled = value;
    cgi_url_decode(scrambled);
    PasswordScrambler scrambler;
    if (scrambler.set_scrambled(scrambled) != 0 || scrambler.unscramble() != 0) return kMissing;
    const std::string& key = scrambler.plain();
    if (!is_plain_key(key)) return kMissing;
    // The creation time as far as the key tells it: day and minute.
    const std::string stamp = key.substr(0, 8) + "00" + key.substr(8, 2) + "00";
    int code = set_created(stamp.c_str());
    if (code != 0) return code;
    const int number = key_number(key);
    if (number <= 0) return kMissing;
    return load_by_id(number);
  });
}

int SessionRecord::save() {
  DataStore store;
  int rc = store.update(*this, id());
  // Only a file without the record (the one `create` reserved is empty) takes
  // it appended: after any other failure the record may be there already.
  if (rc == kMissing) {
    rc = store.open_update_or_create(*this);
    if (rc == 0) rc = store.append_record(*this, id());
  }
  if (rc != 0) {
    store.mark_failed();
    (void)store.close_all_files();
    return rc;
  }
  // Past the commit point the session is saved, whatever its clean-up answers.
  return store.commit_all();
}

int SessionRecord::create() {
  return no_throw([&] {
    std::string now;
    date_now_stamp(now);
    int rc = set_created(now.c_str());
    if (rc != 0) return rc;
    std::string cutoff;
    date_add_days_checked(now.substr(0, 8).c_str(), -kDaysKept, &cutoff, nullptr);
    rc = purge(cutoff.c_str());
    if (rc != 0) return rc;
    rc = reserve_file();
    if (rc != 0) return rc;
    clear();
    return set_key_from_record();
  });
}

// Draws numbers until the exclusive creation of the session file succeeds:
// that creation is what keeps two processes from sharing a number.
int SessionRecord::reserve_file() {
  for (;;) {
    int number = 0;
    if (!draw_session_number(number)) return kSessionCreateFailed;
    int rc = set_id(number);
    if (rc != 0) return rc;
    std::string relative;
    rc = path(relative);
    if (rc != 0) return rc;
    const std::string file = app_data_path(relative);
    if (file_create_exclusive(file) == 0) return 0;
    FileErr why = file_last_error();
    if (why == FileErr::NotFound) {
      // Another process may have made the directory meanwhile.
      if (file_make_dirs(file) != 0 && !platform::is_dir(path_dir_part(file))) return kSessionDirsFailed;
      if (file_create_exclusive(file) == 0) return 0;
      why = file_last_error();
    }
    if (why != FileErr::Exists) return kSessionCreateFailed;
  }
}

int SessionRecord::set_key_from_record() {
  char plain[48];
  std::snprintf(plain, sizeof plain, "%04d%02d%02d%02d%010d", created_.year(), created_.month(),
                created_.day(), created_.minute(), id());
  PasswordScrambler scrambler(plain);
  std::optional<std::string> cookie = cgi_url_encode(scrambler.scrambled());
  if (!cookie) return kNoMemory;
  return session_key_.set(cookie->c_str());
}

int SessionRecord::purge(const char* cutoff) {
  if (date_check(cutoff) != 0) return kNotADate;
  return no_throw([&] {
    const std::string last_day = cutoff;
    const std::string dir = app_data_path(kSessionDir);
    // Entry by entry, so that the session directory itself stays: another
    // process may be creating today's directories in it right now.
    std::vector<platform::DirEntry> entries;
    if (platform::list_dir(dir, entries) != platform::Err::None) return 0;
    for (const platform::DirEntry& entry : entries) {
      // Day directories compare byte by byte with the cut-off; a plain file
      // has no business here and always goes.
      // One that stays is taken by the next sweep.
      if (!entry.is_dir || entry.name <= last_day) (void)file_remove_tree(app_join_path(dir, entry.name));
    }
    return 0;
  });
}

}  // namespace tlv
