#include "store/packed_record.h"

#include <cstring>
#include <limits>
#include <new>

namespace tlv {

namespace {

// Offsets and sizes are kept in 31 bits: a record's texts beyond that are
// more than any file the store reads whole.
std::uint32_t narrow(std::size_t n) {
  if (n >= 0x80000000u) throw std::bad_alloc();
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void PackedRecordBuilder::clear(const char* input, const char* input_end) {
  input_ = input;
  input_size_ = input != nullptr ? static_cast<std::size_t>(input_end - input) : 0;
  span_ = 0;
  fields_.clear();
  subs_.clear();
  items_.clear();
  copied_.clear();
}

bool PackedRecordBuilder::in_input(std::string_view text) const {
  if (input_ == nullptr || text.data() == nullptr) return false;
  // Pointers into other memory are compared as integers: only the range matters.
  const auto p = reinterpret_cast<std::uintptr_t>(text.data());
  const auto base = reinterpret_cast<std::uintptr_t>(input_);
  // Room for its NUL, on the byte after it.
  return p >= base && p - base < input_size_ && text.size() < input_size_ - (p - base);
}

PackedText PackedRecordBuilder::copy_text(std::string_view text) {
  PackedText t{narrow(copied_.size()) | kCopied, narrow(text.size())};
  copied_.append(text);
  copied_ += '\0';
  return t;
}

PackedText PackedRecordBuilder::add_text(std::string_view text) {
  if (!in_input(text)) return copy_text(text);
  const std::size_t at = static_cast<std::size_t>(text.data() - input_);
  const std::size_t after = at + text.size() + 1;  // the byte its NUL takes
  if (after > span_) span_ = after;
  return PackedText{narrow(at), narrow(text.size())};
}

void PackedRecordBuilder::add_field(std::string_view key, std::string_view value) {
  const PackedText k = add_text(key);
  const PackedText v = add_text(value);
  fields_.push_back(k);
  fields_.push_back(v);
}

bool PackedRecordBuilder::continue_field(std::string_view text) {
  if (fields_.empty()) return false;
  PackedText& value = fields_.back();
  const bool at_end = (value.at & kCopied) != 0 && std::size_t{value.at & ~kCopied} + value.size + 1 == copied_.size();
  if (!at_end) {  // the value moves to the end of the copied texts first
    const std::string moved((value.at & kCopied) != 0
                                ? std::string_view(copied_).substr(value.at & ~kCopied, value.size)
                                : std::string_view(input_ + value.at, value.size));
    value = copy_text(moved);
  }
  copied_.pop_back();  // its NUL
  copied_ += '\n';
  copied_.append(text);
  copied_ += '\0';
  value.size = narrow(std::size_t{value.size} + 1 + text.size());
  return true;
}

void PackedRecordBuilder::add_sub(std::string_view name) {
  subs_.push_back(PackedSub{add_text(name), narrow(items_.size()), 0});
}

bool PackedRecordBuilder::add_item(std::string_view text) {
  if (subs_.empty()) return false;
  items_.push_back(add_text(text));
  ++subs_.back().count;
  return true;
}

std::size_t PackedRecordBuilder::table_bytes() const {
  return fields_.size() * sizeof(PackedText) + subs_.size() * sizeof(PackedSub) + items_.size() * sizeof(PackedText);
}

std::size_t PackedRecordBuilder::block_size() const {
  const std::size_t n = sizeof(PackedRecord) + table_bytes() + span_ + copied_.size();
  // Blocks follow each other in a reading's memory: each keeps the next aligned.
  constexpr std::size_t align = alignof(PackedRecord);
  return (n + align - 1) / align * align;
}

const PackedRecord* PackedRecordBuilder::write(void* to) const {
  auto* record = new (to) PackedRecord;
  record->fields_ = narrow(fields_.size() / 2);
  record->subs_ = narrow(subs_.size());
  record->items_ = narrow(items_.size());
  record->bytes_ = narrow(block_size());
  const std::uint32_t span = static_cast<std::uint32_t>(span_);
  record->chars_ = narrow(sizeof(PackedRecord) + table_bytes());
  char* const chars = reinterpret_cast<char*>(record) + record->chars_;
  if (span_ != 0) std::memcpy(chars, input_, span_);
  if (!copied_.empty()) std::memcpy(chars + span_, copied_.data(), copied_.size());
  auto* texts = reinterpret_cast<PackedText*>(record + 1);
  auto* subs = reinterpret_cast<PackedSub*>(texts + fields_.size());
  auto* items = reinterpret_cast<PackedText*>(subs + subs_.size());
  if (copied_.empty()) {
    // Every text lies in the input, where the block's characters begin:
    // the table as it stands, and a NUL after each text.
    if (!fields_.empty()) std::memcpy(texts, fields_.data(), fields_.size() * sizeof(PackedText));
    if (!subs_.empty()) std::memcpy(subs, subs_.data(), subs_.size() * sizeof(PackedSub));
    if (!items_.empty()) std::memcpy(items, items_.data(), items_.size() * sizeof(PackedText));
    for (const PackedText& t : fields_) chars[t.at + t.size] = '\0';
    for (const PackedSub& sub : subs_) chars[sub.name.at + sub.name.size] = '\0';
    for (const PackedText& t : items_) chars[t.at + t.size] = '\0';
    return record;
  }
  // Each text by its place among the block's characters; one taken from the
  // input gets its NUL.
  const auto place = [chars, span](PackedText t) {
    if ((t.at & kCopied) != 0) return PackedText{(t.at & ~kCopied) + span, t.size};
    chars[t.at + t.size] = '\0';
    return t;
  };
  for (const PackedText& t : fields_) *texts++ = place(t);
  for (const PackedSub& sub : subs_) *subs++ = PackedSub{place(sub.name), sub.first, sub.count};
  for (const PackedText& t : items_) *items++ = place(t);
  return record;
}

}  // namespace tlv
