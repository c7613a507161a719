// The reader over arbitrary bytes: the first byte picks parse filters, the
// rest is the file. The scanned reading keeps the same records, and a peek
// those the record skip alone keeps. Besides memory safety it checks what must hold for any
// input: offsets lie on "object" lines in order, a one-record read finds the
// same record as the whole reading, and the canonical form of what was read
// reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_record_test_support.h"

namespace {

using tlv::DataFile;
using tlv::DataRecord;

void require(bool ok) {
  if (!ok) std::abort();
}

std::string canonical(const DataFile& file) {
  std::string out;
  for (const DataRecord& r : file.records()) tlv::format_record(out, r);  // refused records stay out
  return out;
}

bool same_record(const DataRecord& a, const DataRecord& b) {
  return tlv::same_content(a, b) && a.start == b.start && a.end == b.end;
}

// The first `key` field's size, or -1 without one.
int k_size(const DataFile& f, std::string_view key) {
  const DataRecord* r = f.current();
  for (std::size_t i = 0; r != nullptr && i < r->field_count(); ++i) {
    if (r->field_key(i) == key) return static_cast<int>(r->field_value(i).size());
  }
  return -1;
}

void install_filters(DataFile& file, unsigned options, bool peek = true) {
  if (options & 1) file.add_field_filter("memo", false);
  if (options & 2) file.add_field_filter("k", true);
  if (options & 4) file.add_condition("k", "1");
  if (options & 8) file.add_condition("flag", "");
  // A skip that reads the record and leaves the cursor elsewhere.
  if (options & 32) {
    file.set_record_skip([](DataFile& f) {
      const bool odd = f.current()->field_count() % 2 == 1;
      f.rewind();
      return odd;
    });
  }
  // A skip of records whose "k" (or "kkkk": keys of four bytes or more are
  // told by their first four) is of odd size, told by a peek too.
  if (options & 64) {
    static constexpr std::string_view kShortKeys[] = {"k", "flag"};
    static constexpr std::string_view kLongKeys[] = {"kkkk", "flag"};
    const std::span<const std::string_view> keys = (options & 128) ? kLongKeys : kShortKeys;
    file.set_record_skip([key = keys[0]](DataFile& f) { return k_size(f, key) % 2 == 1; });
    if (peek) {
      file.set_record_peek({keys, [](std::span<const std::string_view> texts) {
                              if (texts[0].data() == nullptr) return tlv::Peeked::Ask;
                              return texts[0].size() % 2 == 1 ? tlv::Peeked::Skip : tlv::Peeked::Keep;
                            }});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  DataFile file;
  install_filters(file, options);
  int rc = tlv::read_data_text(file, text);
  // The scanned reading, with the same filters, keeps the same records.
  DataFile scanned;
  install_filters(scanned, options);
  require(tlv::read_data_text(scanned, text, {}, tlv::FieldReading::Scanned) == rc);
  require(scanned.records().size() == file.records().size());
  for (auto a = file.records().begin(), b = scanned.records().begin(); a != file.records().end(); ++a, ++b) {
    require(same_record(*a, *b) && tlv::same_kept_content(*a, *b));
  }
  // The peek keeps what the record skip alone keeps.
  if (options & 64) {
    DataFile unpeeked;
    install_filters(unpeeked, options, false);
    require(tlv::read_data_text(unpeeked, text) == rc && unpeeked.highest_id() == file.highest_id());
    require(unpeeked.records().size() == file.records().size());
    for (auto a = file.records().begin(), b = unpeeked.records().begin(); a != file.records().end(); ++a, ++b) {
      require(same_record(*a, *b) && tlv::same_kept_content(*a, *b));
    }
  }
  // A record whose lines wait peeks as its parsed fields read, by either
  // way of telling the lines.
  {
    static constexpr std::string_view kShortKeys[] = {"k", "flag"};
    static constexpr std::string_view kLongKeys[] = {"kkkk", "flag"};
    static const tlv::LinePeek peeks[] = {tlv::LinePeek(kShortKeys), tlv::LinePeek(kLongKeys)};
    DataFile waiting;
    (void)tlv::read_data_text(waiting, text, {}, tlv::FieldReading::OnUse);
    for (const DataRecord& r : waiting.records()) {
      // Both peeks before the record is parsed.
      std::string_view texts[2][2];
      bool peeked[2] = {};
      for (std::size_t p = 0; p < 2; ++p) peeked[p] = r.waiting() && peeks[p].peek_waiting(r, texts[p]);
      require(!peeked[0] || r.waiting());
      for (std::size_t p = 0; p < 2; ++p) {
        const std::span<const std::string_view> keys = p == 0 ? std::span(kShortKeys) : std::span(kLongKeys);
        for (std::size_t i = 0; peeked[p] && i < keys.size(); ++i) {
          bool found = false;
          for (std::size_t f = 0; f < r.field_count() && !found; ++f) {
            found = r.field_key(f) == keys[i];
            if (found) require(texts[p][i].data() != nullptr && texts[p][i] == r.field_value(f));
          }
          if (!found) require(texts[p][i].data() == nullptr);
        }
      }
    }
  }
  require(rc == 0 || rc == tlv::kMissing);
  require((rc == 0) == !file.is_empty());
  std::int64_t last_start = -1;
  for (const DataRecord& r : file.records()) {
    require(r.start > last_start && r.start <= r.end && r.end <= static_cast<std::int64_t>(text.size()));
    require(text.substr(static_cast<std::size_t>(r.start), 6) == "object");
    require(r.id.size() <= tlv::kDataNameMax);
    last_start = r.start;
  }

  // A one-record read of the second record's id gives the first record of
  // that id as the whole reading has it (conditions do not apply to it; "1"
  // may stand for an "object" line without id, which such a read passes
  // over).
  const std::string want = file.record_count() >= 2 ? std::next(file.records().begin())->id : "";
  if (!want.empty() && want != "1" && (options & 108) == 0) {
    DataFile one;
    install_filters(one, options);
    require(tlv::read_data_text(one, text, want) == 0 && one.record_count() == 1);
    for (const DataRecord& r : file.records()) {
      if (r.id == want) {
        require(same_record(r, *one.current()));
        break;
      }
    }
  }

  std::string first = canonical(file);
  DataFile again;
  tlv::read_data_text(again, first);
  std::string second;
  for (const DataRecord& r : again.records()) require(tlv::format_record(second, r) == 0);
  require(first == second);

  file.add_sort_key("k", (options & 16) ? "-1" : "1");
  require(file.sort_records() == 0);
  std::size_t walked = 0;
  for (file.rewind_sorted(); !file.at_end(); file.next_sorted()) ++walked;
  require(walked == file.records().size());
  return 0;
}
