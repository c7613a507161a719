// One record's fields and lists as a reading found them, kept in a single
// block: a table of where each key, value, list name and item lies, then
// the texts themselves, each ended by a NUL so that a value's setter takes
// it where it lies. A reading makes one block per record, whatever the
// number of its fields; only a record taken for change is parsed further,
// into separate field texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tlv {

// Where a text lies among the block's characters.
struct PackedText {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

// A list: its name and its items, which follow each other in the block.
struct PackedSub {
  PackedText name;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

class PackedRecord {
 public:
  std::size_t field_count() const { return fields_; }
  std::size_t sub_count() const { return subs_; }
  // The size of the whole block.
  std::size_t bytes() const { return bytes_; }

  std::string_view key(std::size_t i) const { return view(field_table()[2 * i]); }
  std::string_view value(std::size_t i) const { return view(field_table()[2 * i + 1]); }
  // The value, NUL-ended.
  const char* value_text(std::size_t i) const { return chars() + field_table()[2 * i + 1].at; }
  // The first field whose key is `key`; field_count() when none is. Keys
  // are told apart by their size and first byte before their bytes are
  // compared: a record's keys mostly differ in one of those.
  std::size_t find_key(std::string_view key) const {
    const PackedText* table = field_table();
    const char* const texts = chars();
    for (std::size_t i = 0; i < fields_; ++i) {
      const PackedText k = table[2 * i];
      if (k.size == key.size() && (k.size == 0 || (texts[k.at] == key[0] &&
                                                    std::memcmp(texts + k.at, key.data(), k.size) == 0))) {
        return i;
      }
    }
    return fields_;
  }
  std::string_view sub_name(std::size_t s) const { return view(sub_table()[s].name); }
  std::size_t item_count(std::size_t s) const { return sub_table()[s].count; }
  std::string_view item(std::size_t s, std::size_t j) const { return view(item_table()[sub_table()[s].first + j]); }
  const char* item_text(std::size_t s, std::size_t j) const {
    return chars() + item_table()[sub_table()[s].first + j].at;
  }

 private:
  friend class PackedRecordBuilder;

  const PackedText* field_table() const { return reinterpret_cast<const PackedText*>(this + 1); }
  const PackedSub* sub_table() const { return reinterpret_cast<const PackedSub*>(field_table() + 2 * fields_); }
  const PackedText* item_table() const { return reinterpret_cast<const PackedText*>(sub_table() + subs_); }
  const char* chars() const { return reinterpret_cast<const char*>(this) + chars_; }
  std::string_view view(PackedText t) const { return {chars() + t.at, t.size}; }

  std::uint32_t fields_ = 0;
  std::uint32_t subs_ = 0;
  std::uint32_t items_ = 0;
  std::uint32_t bytes_ = 0;
  std::uint32_t chars_ = 0;  // where the texts begin in the block
};

// Collects one record's texts as the reader meets them, then writes them
// as a block. Texts that lie in an input kept while the block is written
// are taken by where they lie, and the block takes the bytes they lie in
// with one copy, NULs written after each; others are copied one by one.
// Kept from record to record, so that its own room is taken once per
// reading.
class PackedRecordBuilder {
 public:
  // For the next record; [input, input_end): its lines and what follows
  // them, in an input that stays while the block is written (none when
  // null).
  void clear(const char* input = nullptr, const char* input_end = nullptr);
  // The key as it is to be stored (cut already). A text that lies in the
  // input, before a byte of it that no text needs, is taken by its place;
  // any other is copied.
  void add_field(std::string_view key, std::string_view value);
  // The same for a key and value known to lie in the input as it is: at
  // `key` with `key_size` bytes, and its value from the byte after them.
  void add_input_field(const char* key, std::size_t key_size, std::size_t value_size) {
    const std::size_t at = static_cast<std::size_t>(key - input_);
    const std::size_t value_at = at + key_size + 1;
    const std::size_t after = value_at + value_size + 1;
    if (after >= kCopied) {  // beyond what a block holds: refused there
      add_field(std::string_view(key, key_size), std::string_view(key + key_size + 1, value_size));
      return;
    }
    if (after > span_) span_ = after;
    fields_.push_back(PackedText{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(key_size)});
    fields_.push_back(PackedText{static_cast<std::uint32_t>(value_at), static_cast<std::uint32_t>(value_size)});
  }
  // Continues the last field's value by an LF and the text; false when
  // there is no field.
  bool continue_field(std::string_view text);
  void add_sub(std::string_view name);
  // An item of the last list; false when there is none.
  bool add_item(std::string_view text);

  std::size_t field_count() const { return fields_.size() / 2; }
  std::size_t sub_count() const { return subs_.size(); }
  std::size_t last_sub_items() const { return subs_.empty() ? 0 : subs_.back().count; }

  // The size of the block, and its writing into `to` (that many bytes,
  // aligned as a PackedRecord).
  std::size_t block_size() const;
  const PackedRecord* write(void* to) const;

 private:
  // Texts copied are told by this bit of `at` until the block is written.
  static constexpr std::uint32_t kCopied = 0x80000000u;

  PackedText add_text(std::string_view text);
  PackedText copy_text(std::string_view text);
  bool in_input(std::string_view text) const;
  std::size_t table_bytes() const;

  const char* input_ = nullptr;
  std::size_t input_size_ = 0;
  std::size_t span_ = 0;  // the input's bytes the texts taken by place lie in
  std::vector<PackedText> fields_;  // key and value of each field
  std::vector<PackedSub> subs_;
  std::vector<PackedText> items_;
  std::string copied_;
};

}  // namespace tlv
