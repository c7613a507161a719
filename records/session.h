// A login session: one small file per session, filed by the day and minute
// of its creation, user/session/<YYYYMMDD>/<mm>/<ten-digit number>, holding
// the user id. The browser's "User" cookie carries the session key (date,
// minute and number) scrambled and URL-encoded, so the key names the file
// directly; a session is valid exactly while its file exists.
#pragma once

#include <string>

#include "store/data_object.h"
#include "store/date_values.h"
#include "store/field_value.h"

namespace tlv {

class SessionRecord : public DataObject {
 public:
  // Sessions live until a session is created on the third day after theirs.
  static constexpr int kDaysKept = 3;

  SessionRecord() = default;

  // Resets the user id only.
  void clear() override;
  // user/session/<YYYYMMDD>/<mm>/<%010d id>; kNoOwner without an id or a
  // creation time.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  int read_fields(DataFile& file) override;

  // The setter code of the creation time (YYYYMMDDhhmmss).
  virtual int set_created(const char* text);
  // Loads the session a cookie value names: 0; kMissingArgument no value; kMissing an empty
  // value, a value that does not unscramble to a twenty-digit key, or no such
  // session; the creation time's setter code for a key that is no date.
  virtual int open_by_key(const char* value);
  // Writes the record into its file (adding it to the empty file `create`
  // reserved): 0 or a store code.
  virtual int save();
  // Reserves a new session file with a number from the system's random
  // source, purging old days first, and sets the cookie value: 0, kNoMemory, kNotADate,
  // kSessionDirsFailed (directories), kSessionCreateFailed (the file), or a setter's or path's code.
  virtual int create();
  // Removes every day directory up to the cut-off day (YYYYMMDD) and every
  // plain file lying in user/session: 0, or kNotADate for a cut-off that is no date.
  virtual int purge(const char* cutoff);

  IdValue& user_id() { return user_id_; }
  const IdValue& user_id() const { return user_id_; }
  // The value for the "User" cookie.
  const FieldValue& session_key() const { return session_key_; }
  const DateTimeValue& created() const { return created_; }

 private:
  int reserve_file();
  int set_key_from_record();

  // The stored keys, a nested class of the source file so that its table
  // names the private members.
  struct Fields;

  IdValue user_id_;
  FieldValue session_key_;
  DateTimeValue created_;
};

}  // namespace tlv
