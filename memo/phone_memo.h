// Phone memos: messages taken for a user (who called, what they want, a
// number, who took it, and the read, open, confidential and important
// flags), all of one user's memos being the records of
// user/<uid>/memo/memo; and the memo list that the page header's memo
// indicator counts.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "memo/codes.h"
#include "records/setting_values.h"
#include "records/tag.h"
#include "store/data_object.h"
#include "store/date_values.h"
#include "store/field_value.h"
#include "store/numbered_list.h"

namespace tlv {

class DataFile;
class FieldProbe;
class UserRecord;

class PhoneMemo : public DataObject {
 public:
  PhoneMemo() { PhoneMemo::clear(); }

  // The thirteen stored keys, ASCII case ignored; kUnknownKey for any other.
  int set_field(const char* key, const char* text) override;
  // Every stored value and the label back to its default; owner and id stay.
  void clear() override;
  // user/<owner>/memo/memo; kNoOwner without an owner.
  int path(std::string& out) const override;
  int write_fields(DataFile& file) override;
  // Every key present through its setter; always 0.
  int read_fields(DataFile& file) override;
  // A new empty memo of the same owner.
  std::unique_ptr<DataObject> new_empty() const override;
  // Builds the label: "request(reqdetail)", either alone, or the catalog's
  // "memoxvalother" when both are empty.
  const char* display_text() const override;

  // The label, built once.
  const char* request_label() const;
  std::unique_ptr<PhoneMemo> clone() const;
  int set_user_id(const char* user_id) { return owner.set(user_id); }

  DateTimeValue cretime;
  TextValue256 whom;
  TextValue256 request;
  TextValue127 tel;
  FieldValue memo;
  RequiredIntegerValue entry;
  ZeroOneValue open;
  ZeroOneValue confidential;
  CatalogFlagValue flag;
  TagColour tag;
  IntegerValue tagid;
  TextValue256 reqdetail;
  ZeroOneValue read;
  IdValue owner;

 private:
  mutable FieldValue label_;
};

// The memos a list shows, as its caller's kind text ("1", "2", "3", "5")
// names them.
enum class MemoListKind { All = 0, NotOpen = 1, Open = 2, Important = 3, Unseen = 5 };
// The kind a text names; none, "4" and any other text show all.
MemoListKind memo_list_kind(const char* kind);

// True when the memo is not for this viewer and list kind: a confidential
// memo hides from viewers of level 0 other than its owner and the user who
// took it; then the kind (memo_list_kind) keeps its memos, Unseen those
// neither read nor open. A null viewer or kind applies no rule.
bool phone_memo_filter(const PhoneMemo& memo, const UserRecord* viewer, const char* kind);
// By label (unsigned bytes, times sign), equal labels newest first.
int phone_memo_compare(const PhoneMemo& a, const PhoneMemo& b, int sign);

class PhoneMemoList : public NumberedRecordList {
 public:
  PhoneMemoList() { set_load_details(false); }

  // The prototype's path; kNoOwner without a prototype.
  int path(std::string& out) const override;
  // The sort key with the order, then cretime newest first; nothing for an
  // empty key or order, or the key "request" (sorted by label after
  // reading).
  int prepare_sort(DataFile& file) override;
  // During load, the memos phone_memo_filter drops for its viewer and kind;
  // skip_record finds them from their filter fields before a memo is made.
  bool skip_record(DataFile& file) override;
  bool skips_records() const override { return true; }
  // The same before the record is read, from the filter fields alone.
  std::span<const std::string_view> peek_keys() const override;
  Peeked peek_record(std::span<const std::string_view> texts) override;
  bool drop_item(DataObject& item) override;

  // Loads the owner's memos made from a copy of `prototype` (which gets the
  // owner; the caller keeps it), sorted, with the memos the filter drops for
  // the viewer and kind left out. Null arguments leave the sort key and
  // order as they were. 0, kNoMemory, the owner setter's code or the store's
  // (kMissing for a user without memos; the list is empty then).
  int load(const char* owner_id, PhoneMemo& prototype, const char* kind, const char* sort_key, const char* order,
           const UserRecord* viewer);
  using NumberedRecordList::load;

  const FieldValue& sort_key() const { return sort_key_; }
  const FieldValue& order() const { return order_; }

 private:
  FieldValue sort_key_;
  FieldValue order_;
  // The filter of the load under way; null outside a load.
  const UserRecord* viewer_ = nullptr;
  const char* kind_ = nullptr;
  // Holds the filter fields of the record at hand during a load, and
  // reads them into it.
  PhoneMemo* probe_ = nullptr;
  FieldProbe* probe_fields_ = nullptr;
};

}  // namespace tlv
