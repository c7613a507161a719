#include "memo/phone_memo.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>

#include "records/catalog.h"
#include "records/user_record.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/record_bases.h"

namespace tlv {

namespace {

int compare_bytes(const char* a, const char* b) {
  const std::string_view x(a), y(b);
  const int c = x.compare(y);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The fields the list's filter reads, and the place of each among them.
constexpr std::string_view kMemoFilterKeys[] = {"entry", "read", "open", "confidential", "flag"};
constexpr std::size_t filter_place(std::string_view key) {
  std::size_t i = 0;
  while (i < std::size(kMemoFilterKeys) && kMemoFilterKeys[i] != key) ++i;
  return i;
}
constexpr std::size_t kReadAt = filter_place("read");
constexpr std::size_t kOpenAt = filter_place("open");
constexpr std::size_t kConfidentialAt = filter_place("confidential");
constexpr std::size_t kFlagAt = filter_place("flag");
static_assert(std::max({kReadAt, kOpenAt, kConfidentialAt, kFlagAt}) < std::size(kMemoFilterKeys), "a filter key missing");

}  // namespace

// ---- PhoneMemo -------------------------------------------------------------------

namespace {

using PhoneMemoT = PhoneMemo;

// The stored fields in the order they are written.
constexpr FieldSpec<PhoneMemoT> kMemoFields[] = {
    field<&PhoneMemoT::cretime>("cretime"),
    field<&PhoneMemoT::whom>("whom"),
    field<&PhoneMemoT::request>("request"),
    field<&PhoneMemoT::reqdetail>("reqdetail"),
    field<&PhoneMemoT::tel>("Tel"),
    field<&PhoneMemoT::memo>("memo"),
    field<&PhoneMemoT::entry>("entry"),
    field<&PhoneMemoT::read>("read"),
    field<&PhoneMemoT::open>("open"),
    field<&PhoneMemoT::confidential>("confidential"),
    field<&PhoneMemoT::flag>("flag"),
    field<&PhoneMemoT::tag, &TagColour::tagcolor>("tagcolor"),
    field<&PhoneMemoT::tagid>("tagid"),
};
using MemoFields = FieldTable<kMemoFields>;

}  // namespace

int PhoneMemo::set_field(const char* key, const char* text) { return MemoFields::set(*this, key, text); }

void PhoneMemo::clear() {
  MemoFields::clear(*this);
  tag.clear();
  label_.reset();
}

int PhoneMemo::path(std::string& out) const {
  if (owner.is_empty()) return kNoOwner;
  return no_throw([&] {
    out = str_path_with_id("user", owner.as_int()) + "/memo/memo";
    return 0;
  });
}

int PhoneMemo::write_fields(DataFile& file) { return MemoFields::write(*this, file); }

int PhoneMemo::read_fields(DataFile& file) { return MemoFields::read(*this, file); }

std::unique_ptr<DataObject> PhoneMemo::new_empty() const { return clone(); }

std::unique_ptr<PhoneMemo> PhoneMemo::clone() const {
  // A copy of one cleared memo, rather than clearing every new one again.
  static const PhoneMemo blank;
  try {
    auto memo = std::make_unique<PhoneMemo>(blank);
    memo->owner = owner;
    return memo;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* PhoneMemo::display_text() const {
  no_throw([&] {
    if (!request.is_empty() && !reqdetail.is_empty()) {
      label_.set((std::string(request.c_str()) + "(" + reqdetail.c_str() + ")").c_str());
    } else if (!request.is_empty()) {
      label_.set(request.c_str());
    } else if (!reqdetail.is_empty()) {
      label_.set(reqdetail.c_str());
    } else {
      const char* other = msg_text("memoxvalother");
      label_.set(other != nullptr ? other : "");
    }
    return 0;
  });
  return label_.c_str();
}

const char* PhoneMemo::request_label() const {
  if (label_.is_empty()) return display_text();
  return label_.c_str();
}

MemoListKind memo_list_kind(const char* kind) {
  if (kind == nullptr) return MemoListKind::All;
  switch (int_reading(kind)) {
    case 1: return MemoListKind::NotOpen;
    case 2: return MemoListKind::Open;
    case 3: return MemoListKind::Important;
    case 5: return MemoListKind::Unseen;
    default: return MemoListKind::All;
  }
}

bool phone_memo_filter(const PhoneMemo& memo, const UserRecord* viewer, const char* kind) {
  if (viewer != nullptr && field_text_is_1(memo.confidential)) {
    const int id = viewer->id();
    if (id != memo.owner.as_int() && id != memo.entry.as_int() && !viewer->is_administrator()) return true;
  }
  switch (memo_list_kind(kind)) {
    case MemoListKind::NotOpen:
      return field_text_is_1(memo.open);
    case MemoListKind::Open:
      return !field_text_is_1(memo.open);
    case MemoListKind::Important:
      return !field_text_is_1(memo.flag);
    case MemoListKind::Unseen:
      return field_text_is_1(memo.read) || field_text_is_1(memo.open);
    case MemoListKind::All:
      return false;
  }
  return false;
}

int phone_memo_compare(const PhoneMemo& a, const PhoneMemo& b, int sign) {
  if (int c = compare_bytes(a.request_label(), b.request_label()); c != 0) return c * sign;
  return compare_bytes(b.cretime.c_str(), a.cretime.c_str());
}

// ---- PhoneMemoList ---------------------------------------------------------------

int PhoneMemoList::path(std::string& out) const {
  if (prototype() == nullptr) return kNoOwner;
  return prototype()->path(out);
}

int PhoneMemoList::prepare_sort(DataFile& file) {
  if (sort_key_.is_empty() || order_.is_empty() || key_equals(sort_key_.c_str(), "request")) return 0;
  if (int rc = file.add_sort_key(sort_key_.c_str(), order_.c_str()); rc != 0) return rc;
  if (sort_key_.compare("cretime") == 0) return 0;
  return file.add_sort_key("cretime", "-1");
}

int PhoneMemoList::load(const char* owner_id, PhoneMemo& prototype, const char* kind, const char* sort_key,
                        const char* order, const UserRecord* viewer) {
  ListStore store;
  clear_items();
  set_prototype(nullptr);
  if (sort_key != nullptr) sort_key_.set(sort_key);
  if (order != nullptr) order_.set(order);
  if (int rc = prototype.set_user_id(owner_id); rc != 0) return rc;
  std::unique_ptr<PhoneMemo> copy = prototype.clone();
  std::unique_ptr<PhoneMemo> probe = prototype.clone();
  if (!copy || !probe) return kNoMemory;
  set_prototype(std::move(copy));
  // Dropped as they are read, so that a memo left out never stays in memory.
  viewer_ = viewer;
  kind_ = kind;
  // The store is this load's own: each record's parse goes once its memo is read.
  set_release_records(true);
  // The filter's fields as a new memo would hold them after reading a
  // record; the other fields play no part in the filter.
  const auto& fresh = static_cast<const PhoneMemo&>(*this->prototype());
  probe->owner = fresh.owner;
  const std::span<const std::string_view> keys = kMemoFilterKeys;
  FieldValue* values[std::size(kMemoFilterKeys)];
  const FieldValue* made[std::size(kMemoFilterKeys)];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The keys are literals, NUL-ended; finding a field changes nothing.
    values[i] = MemoFields::find(*probe, keys[i].data());
    made[i] = MemoFields::find(const_cast<PhoneMemo&>(fresh), keys[i].data());
  }
  std::optional<FieldProbe> fields;
  if (no_throw([&] {
        fields.emplace(keys, values, made);
        return 0;
      }) != 0) {
    return kNoMemory;
  }
  probe_ = probe.get();
  probe_fields_ = &*fields;
  const int rc = store.load_list(*this);
  probe_ = nullptr;
  probe_fields_ = nullptr;
  set_release_records(false);
  viewer_ = nullptr;
  kind_ = nullptr;
  if (rc != 0) return rc;
  auto& memos = items();
  if (!memos.empty() && sort_key != nullptr && key_equals(sort_key, "request")) {
    const int sign = int_reading(order) >= 0 ? 1 : -1;
    std::stable_sort(memos.begin(), memos.end(), [sign](const auto& a, const auto& b) {
      return phone_memo_compare(static_cast<const PhoneMemo&>(*a), static_cast<const PhoneMemo&>(*b), sign) < 0;
    });
  }
  return 0;
}

std::span<const std::string_view> PhoneMemoList::peek_keys() const {
  if (probe_ == nullptr || (viewer_ == nullptr && kind_ == nullptr)) return {};
  return kMemoFilterKeys;
}

namespace {

// What field_text_is_1 answers of a flag after reading `text` (a view
// without data for a missing key, which leaves the new memo's value): the
// setters of the flags keep "0" and "1" as they stand. -1 for any other
// text, which only the setter can tell.
int plain_flag_is_1(std::string_view text, const FieldValue& fresh) {
  if (text.data() == nullptr) return field_text_is_1(fresh) ? 1 : 0;
  if (text.size() != 1 || (text[0] != '0' && text[0] != '1')) return -1;
  return text[0] == '1' ? 1 : 0;
}

// phone_memo_filter told from the texts of the filter fields (entry, read,
// open, confidential, flag) where they are plain flags and the memo is not
// confidential to this viewer; -1 where the memo's values must be made.
int plain_memo_filter(std::span<const std::string_view> texts, const PhoneMemo& fresh, const UserRecord* viewer,
                      const char* kind) {
  const int confidential = plain_flag_is_1(texts[kConfidentialAt], fresh.confidential);
  if (confidential < 0 || (viewer != nullptr && confidential == 1)) return -1;
  const auto flag = [&](std::size_t i, const FieldValue& value) { return plain_flag_is_1(texts[i], value); };
  switch (memo_list_kind(kind)) {
    case MemoListKind::NotOpen:
      return flag(kOpenAt, fresh.open);
    case MemoListKind::Open: {
      const int open = flag(kOpenAt, fresh.open);
      return open < 0 ? -1 : 1 - open;
    }
    case MemoListKind::Important: {
      const int marked = flag(kFlagAt, fresh.flag);
      return marked < 0 ? -1 : 1 - marked;
    }
    case MemoListKind::Unseen: {
      const int read = flag(kReadAt, fresh.read);
      return read == 1 ? 1 : read < 0 ? -1 : flag(kOpenAt, fresh.open);
    }
    case MemoListKind::All:
      return 0;
  }
  return 0;
}

}  // namespace

Peeked PhoneMemoList::peek_record(std::span<const std::string_view> texts) {
  if (probe_ == nullptr || (viewer_ == nullptr && kind_ == nullptr)) return Peeked::Ask;
  // Most memos tell from their texts alone.
  if (texts.size() == std::size(kMemoFilterKeys)) {
    const int dropped =
        plain_memo_filter(texts, static_cast<const PhoneMemo&>(*prototype()), viewer_, kind_);
    if (dropped >= 0) return dropped == 1 ? Peeked::Skip : Peeked::Keep;
  }
  try {
    probe_fields_->read(texts);
  } catch (const std::bad_alloc&) {
    return Peeked::Ask;
  }
  return phone_memo_filter(*probe_, viewer_, kind_) ? Peeked::Skip : Peeked::Keep;
}

bool PhoneMemoList::skip_record(DataFile& file) {
  if (probe_ == nullptr || (viewer_ == nullptr && kind_ == nullptr)) return false;
  try {
    probe_fields_->read(file);
  } catch (const std::bad_alloc&) {
    return false;  // the memo is made and filtered as read
  }
  return phone_memo_filter(*probe_, viewer_, kind_);
}

bool PhoneMemoList::drop_item(DataObject& item) {
  // Outside a load both are null, and the filter applies no rule.
  return phone_memo_filter(static_cast<const PhoneMemo&>(item), viewer_, kind_);
}

}  // namespace tlv
