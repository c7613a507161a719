// The reader and the writer agree: whatever the reader accepts, the writer
// writes back whole (never refusing it), the written form is a fixed point
// (rewriting it without changes gives the same bytes), and a rewrite with
// one changed value reads back as the same records but for that value.
// A whole rewrite of the input as a file, which copies the records unchanged
// since the read from their bytes, gives exactly what formatting every
// record gives, before and after a change to one record. A reading that
// parses records on their first use gives the same records, offsets and
// tail, keeps bytes as clean only where the reading at once does, and the
// same rewrites; so does a reading that finds its lines as that one does
// and keeps every record at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_record_test_support.h"
#include "store/fuzz_scratch.h"

namespace {

using tlv::DataFile;
using tlv::DataRecord;

// An aborted check names its step and what it got: a failure that shows once
// in a long run must say which call failed and why.
void require(bool ok, const char* step) {
  if (ok) return;
  std::fprintf(stderr, "data_rewrite_fuzz: %s failed\n", step);
  std::abort();
}

void require_code(int code, const char* step) {
  if (code == 0) return;
  std::fprintf(stderr, "data_rewrite_fuzz: %s failed with %d\n", step, code);
  std::abort();
}

void require_done(platform::Err e, const char* step, const std::string& path) {
  if (e == platform::Err::None) return;
  std::fprintf(stderr, "data_rewrite_fuzz: %s of %s failed: %s (errno %d)\n", step, path.c_str(),
               platform::err_name(e), platform::last_error_number());
  std::abort();
}

std::string whole(const DataFile& file) {
  std::string out;
  for (const DataRecord& r : file.records()) require_code(tlv::format_record(out, r), "format_record");
  return out;
}

// b is a written and read back.
bool same_records(const DataFile& a, const DataFile& b) {
  if (a.records().size() != b.records().size()) return false;
  auto j = b.records().begin();
  for (const DataRecord& x : a.records()) {
    if (!tlv::same_content(x, *j++, true)) return false;
  }
  return true;
}

const std::string& scratch_path() {
  static const std::string path = tlv::fuzz::scratch_dir("tlvrewritefuzz") + "/data";
  return path;
}

// The file after a whole rewrite of `text` read from it; record `pick`
// (counted in file order, if there is one) gets a field first. With
// formatted, every record counts as changed.
std::string rewrite_file(std::string_view text, std::size_t pick, bool formatted,
                         tlv::FieldReading fields = tlv::FieldReading::AtOnce) {
  const std::string& path = scratch_path();
  require_done(platform::write_file(path, text), "write_file", path);
  std::string out;
  {
    DataFile file;
    platform::File handle;
    require_done(platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, handle),
                 "open_file", path);
    file.set_handle(std::move(handle));
    if (tlv::read_data_file(file, {}, fields) != 0) return "none";
    std::size_t i = 0;
    for (auto it = file.records().begin(); it != file.records().end(); ++it, ++i) {
      if (i == pick) {
        file.set_current_record(it);
        require_code(file.put("fuzz", "changed", true), "put");
      }
      if (formatted) it->mark_changed();
    }
    out = std::to_string(tlv::rewrite_data_file(file, tlv::RewriteMode::Whole));
  }
  std::string bytes;
  require_done(platform::read_file(path, bytes), "read_file", path);
  return out + ":" + bytes;
}

void compare_rewrites(std::string_view text) {
  const std::size_t none = static_cast<std::size_t>(-1);
  const std::string formatted = rewrite_file(text, none, true);
  const std::size_t pick = text.size() % 4;
  const std::string changed = rewrite_file(text, pick, true);
  for (const tlv::FieldReading reading : {tlv::FieldReading::AtOnce, tlv::FieldReading::OnUse, tlv::FieldReading::Scanned}) {
    require(rewrite_file(text, none, false, reading) == formatted, "rewrite unchanged");
    require(rewrite_file(text, pick, false, reading) == changed, "rewrite changed");
  }
}

bool same_reading(const DataFile& a, const DataFile& b) {
  const tlv::DataFileTail& x = a.tail();
  const tlv::DataFileTail& y = b.tail();
  if (a.highest_id() != b.highest_id() || x.known != y.known || x.length != y.length ||
      x.open_depth != y.open_depth || x.open_line != y.open_line || x.open_line_at != y.open_line_at) {
    return false;
  }
  if (a.records().size() != b.records().size()) return false;
  auto j = b.records().begin();
  for (const DataRecord& r : a.records()) {
    const DataRecord& s = *j++;
    if (r.start != s.start || r.end != s.end) return false;
    // Clean bytes of the later reading only where the first has them too.
    if (!s.clean_bytes().empty() && s.clean_bytes() != r.clean_bytes()) return false;
    // Alike where the readings kept them, and as separate texts.
    if (!tlv::same_kept_content(r, s) || !tlv::same_content(r, s)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  compare_rewrites(text);
  DataFile file;
  const int rc = tlv::read_data_text(file, text);
  for (const tlv::FieldReading reading : {tlv::FieldReading::OnUse, tlv::FieldReading::Scanned}) {
    DataFile other;
    require(tlv::read_data_text(other, text, {}, reading) == rc, "reading's code");
    require(same_reading(file, other), "same reading");
  }
  if (rc != 0) return 0;

  const std::string first = whole(file);
  DataFile again;
  require_code(tlv::read_data_text(again, first), "read written");
  require(same_records(file, again), "written reads back");
  require(whole(again) == first, "fixed point");

  // One value changed, chosen by the input, to a text with line breaks.
  std::size_t fields = 0;
  for (const DataRecord& r : again.records()) fields += r.fields().size();
  if (fields == 0) return 0;
  std::size_t pick = size % fields;
  tlv::DataField* changed = nullptr;
  for (DataRecord& r : again.records()) {
    for (tlv::DataField& f : r.fields()) {
      if (pick-- == 0) changed = &f;
    }
  }
  const std::string old_value = changed->value;
  changed->value = "new\n\tvalue\nend\nobject 9";
  const std::string second = whole(again);
  DataFile back;
  require_code(tlv::read_data_text(back, second), "read changed");
  require(same_records(again, back), "changed reads back");
  changed->value = old_value;
  require(!same_records(again, back) || old_value == "new\n\tvalue\nend\nobject 9", "change seen");
  return 0;
}
