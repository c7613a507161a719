// A user's whereabouts note of the memo module: where the user is, from when
// to when, on what business and how to reach them. Record 1 of
// user/<owner>/memo/where; the memo pages edit all of it, the page header
// reads "where" and "wmode", and the page's command processing stores a place.
#pragma once

#include <array>
#include <string>

#include "memo/codes.h"
#include "store/data_object.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/int_range_value.h"

namespace tlv {

class DataFile;

// "wmode": a text reading 1 or 2; anything else resets it to "1" with kNotAllowed.
using MemoFlagField = IntRangeValue<1, 2, ResetTo<1>, ResetOnBaseRefusal, StartsAtDefault>;

// "contactflg": a text reading 1 to 4; anything else resets it to "4" with kNotAllowed.
using MemoRequestField = IntRangeValue<1, 4, ResetTo<4>, ResetOnBaseRefusal, StartsAtDefault>;

class WhereaboutsRecord : public DataObject {
 public:
  WhereaboutsRecord() = default;

  // The thirteen stored keys, ASCII case ignored; kUnknownKey for any other (the
  // owner is never set by key).
  int set_field(const char* key, const char* text) override;
  // The stored fields back to their defaults; owner and record id stay.
  void clear() override;
  // user/<owner>/memo/where; kNoOwner without an owner.
  int path(std::string& out) const override;
  // Refuses a start after the end (kStartAfterEnd, nothing put), then puts the keys
  // in file order, empty values left out.
  int write_fields(DataFile& file) override;
  // Every key present goes through its setter; always 0.
  int read_fields(DataFile& file) override;

  int set_user_id(const char* user_id) { return owner.set(user_id); }

  // Stores the note: the owner becomes user_id, then the first record of the
  // user's file (record 1 as this class writes it; the one a load reads) is
  // replaced in place, or the note is added as a new record when the file
  // has none. 0, the owner setter's code, or the store's code. Reading is
  // the base load (the owner set first; kMissing and the defaults when the user
  // has none yet).
  int save(const char* user_id);

  DateTimeValue cretime;
  DateValue sdate;
  DateValue edate;
  TimeValue stime;
  TimeValue etime;
  TextValue256 subject;
  TextValue256 place;
  TextValue127 contact;
  FieldValue memo;
  RequiredIntegerValue entry;
  TextValue64 where;
  MemoFlagField wmode;
  MemoRequestField contactflg;
  IdValue owner;
};

}  // namespace tlv
