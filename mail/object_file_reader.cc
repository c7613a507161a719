/*
 * Reads a text file of "object ... end" records into memory and gives access to the fields and
 * lists of one current record. A file is attached first, then parse reads it in blocks, joins the
 * bytes into lines and hands each to take_line, which builds the records. The getters, setters and
 * add_item work on the record that current_ points at, where -1 means none. Setters change only
 * the memory copy, and can also build a record without any file. Closing drops the records and
 * deletes the temporary file.
 */
#include "mail/object_file_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/codes.h"
#include "store/ascii_case.h"

namespace tlv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether line starts with the word (any case), followed by a blank or its end.
bool starts_with_word(std::string_view line, std::string_view word) {
  // The blank or end is required so that "objects" or "end=5" is not taken for a keyword.
  return ascii_starts_with_nocase(line, word) &&
         (line.size() == word.size() || is_blank(line[word.size()]));
}

// The blank-separated word after the first.
std::string_view second_word(std::string_view line) {
  // "object  12 x" gives "12"; a line with one word gives an empty view.
  std::size_t i = 0;
  while (i < line.size() && !is_blank(line[i])) ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  std::size_t start = i;
  while (i < line.size() && !is_blank(line[i])) ++i;
  return line.substr(start, i - start);
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

// Carries the position in the record structure from one line to the next during a single parse. An
// empty filter keeps every record.
struct ObjectFileReader::ParseState {
  std::string filter;
  bool in_record = false;
  bool in_sub = false;
  bool kept = false;  // the open record has a node
  bool done = false;  // the filtered record is complete
};

ObjectFileReader::~ObjectFileReader() { ObjectFileReader::close(); }

void ObjectFileReader::attach(platform::File handle, std::string temp_file_name) {
  // Must come before the new name is stored, since it deletes the file under the old one.
  close();
  file_ = std::move(handle);
  read_buffer_.assign(kBlockSize, '\0');
  temp_file_name_ = std::move(temp_file_name);
}

// Can be called repeatedly: the handle and the name are each checked, and the name is cleared
// after use. The file is closed before it is removed, as some systems refuse to delete an open
// one.
void ObjectFileReader::close() {
  if (file_.is_open()) {
    file_.close();
    read_buffer_.clear();
    read_buffer_.shrink_to_fit();
  }
  records_.clear();
  current_ = -1;
  if (!temp_file_name_.empty()) {
    (void)platform::remove_file(temp_file_name_);  // one left in the temporary folder is read by nobody
    temp_file_name_.clear();
  }
}

// Outside a record only an "object" line with an id counts. Inside, the keywords are tested before
// the field forms. A record the filter rejects is still followed to its end, so that its inner
// "object" and "end" lines are not mistaken for those of the outer level.
void ObjectFileReader::take_line(ParseState& st, std::string_view line, std::int64_t start, std::int64_t after) {
  if (!st.in_record) {
    if (!starts_with_word(line, "object")) return;
    std::string_view id = second_word(line);
    if (id.empty()) return;
    st.in_record = true;
    st.in_sub = false;
    st.kept = st.filter.empty() || ascii_equals_nocase(st.filter, id);
    if (!st.kept) return;
    Record r;
    r.id = cut(id, kNameMax);
    r.start = start;
    records_.push_back(std::move(r));
    long n = std::atol(records_.back().id.c_str());
    // Only kept records count, so a filtered parse sees just the id it matched. An id that does
    // not start with a number counts as 0.
    if (n > highest_id_) highest_id_ = n;
    return;
  }
  if (starts_with_word(line, "end")) {
    if (st.in_sub) {
      st.in_sub = false;
      return;
    }
    st.in_record = false;
    if (st.kept) {
      records_.back().end = after;
      if (!st.filter.empty()) st.done = true;
    }
    return;
  }
  if (starts_with_word(line, "object")) {
    st.in_sub = true;
    if (st.kept) records_.back().subs.push_back(SubObject{cut(second_word(line), kNameMax), {}});
    return;
  }
  if (!st.kept) return;
  Record& r = records_.back();
  // A leading tab continues the latest field: "Note=a" followed by a tab and "b" gives "a", a
  // newline, "b". The tab gets this far because parse strips only spaces.
  if (!line.empty() && line[0] == '\t') {
    if (r.fields.empty()) return;
    Field& f = r.fields.back();
    f.value = f.value.value_or("") + "\n" + std::string(line.substr(1));
    return;
  }
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  if (st.in_sub && !r.subs.empty()) {
    std::string_view rest = line.substr(eq + 1);
    std::string number(rest.substr(0, rest.find('=')));
    // Only the number between the first and second "=" is kept, so "0=17=x" stores "17".
    // Converting it there and back turns "007" into "7", the form add_item compares with.
    r.subs.back().items.push_back(Item{std::to_string(std::atoi(number.c_str())), false});
    return;
  }
  r.fields.push_back(Field{cut(line.substr(0, eq), kNameMax), std::string(line.substr(eq + 1)), 0});
}

// A null or empty id loads all records; otherwise reading stops at the end of the first match.
// Without an open file it returns before touching the records already held. On success the first
// record is current.
int ObjectFileReader::parse(const char* id) {
  if (!file_.is_open()) return kReaderNoFile;
  records_.clear();
  current_ = -1;
  highest_id_ = 0;
  if (file_.seek(0) != platform::Err::None) return kSeekFailed;
  ParseState st;
  if (id != nullptr) st.filter = id;
  std::string line;
  std::int64_t pos = 0;         // file offset of the next byte
  std::int64_t line_start = 0;  // offset of the first byte of the line after its blanks
  bool skipping_blanks = true;
  while (!st.done) {
    long got = file_.read(read_buffer_.data(), read_buffer_.size());
    if (got < 0) return kReaderReadFailed;
    if (got == 0) break;
    for (long i = 0; i < got && !st.done; ++i, ++pos) {
      char c = read_buffer_[static_cast<std::size_t>(i)];
      if (c == '\n') {
        // line outlives each block read, so a CR at the end of one block and its LF in the next
        // are still handled.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        take_line(st, line, line_start, pos + 1);
        line.clear();
        skipping_blanks = true;
        continue;
      }
      if (skipping_blanks && c == ' ') continue;
      if (skipping_blanks) line_start = pos;  // a record starts at its "object" word
      skipping_blanks = false;
      line += c;
    }
  }
  if (records_.empty()) return kMissing;
  // Without a filter done is never set, so the last record always extends to the end of the file.
  // With one, this covers a match whose closing line was not seen.
  if (!st.done) records_.back().end = file_.size();
  current_ = 0;
  return 0;
}

// Ids are compared as text, so 7 finds "7" but not "007".
int ObjectFileReader::parse_id(int id) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", id);
  return parse(text);
}

// Stepping past the last record also returns 0, so callers must check current() for null. With two
// records the position goes 0, 1, -1 and then 0 again.
int ObjectFileReader::next_object() {
  if (records_.empty()) return kReaderNoRecords;
  if (current_ < 0) {
    current_ = 0;
  } else {
    ++current_;
    if (current_ >= static_cast<long>(records_.size())) current_ = -1;
  }
  return 0;
}

int ObjectFileReader::rewind() {
  current_ = records_.empty() ? -1 : 0;
  return 0;
}

const ObjectFileReader::Record* ObjectFileReader::current() const {
  return current_ < 0 ? nullptr : &records_[static_cast<std::size_t>(current_)];
}

// The first field with the key wins, ignoring case. The pointer refers into the record and may
// dangle once fields or records are added or cleared.
int ObjectFileReader::find_field(std::string_view key, const Field*& out) const {
  out = nullptr;
  if (records_.empty()) return kReaderNoRecords;
  const Record* r = current();
  if (r == nullptr) return kReaderNoCurrent;
  for (const Field& f : r->fields) {
    if (ascii_equals_nocase(f.key, key)) {
      out = &f;
      return 0;
    }
  }
  return kReaderNoKey;
}

int ObjectFileReader::get_text(std::string_view key, char* buffer, std::size_t size) {
  const Field* f = nullptr;
  if (int rc = find_field(key, f); rc != 0) return rc;
  if (buffer == nullptr || size == 0) return kMissingArgument;
  std::string_view v = f->value ? std::string_view(*f->value) : std::string_view();
  // One byte is kept for the terminator: "abcdef" in a buffer of 4 becomes "abc", still with
  // result 0.
  std::size_t n = std::min(v.size(), size - 1);
  std::memcpy(buffer, v.data(), n);
  buffer[n] = '\0';
  return 0;
}

// An empty field gives 0 with out unset, while an absent key gives an error code.
int ObjectFileReader::get_text_alloc(std::string_view key, std::optional<std::string>& out) {
  out.reset();
  const Field* f = nullptr;
  if (int rc = find_field(key, f); rc != 0) return rc;
  if (f->value && !f->value->empty()) out = *f->value;
  return 0;
}

// out is left unchanged on failure; text that is not a number yields 0.
int ObjectFileReader::get_int(std::string_view key, int* out) {
  if (out == nullptr) return kMissingArgument;
  char buf[128];
  if (int rc = get_text(key, buf, sizeof buf); rc != 0) return rc;
  *out = std::atoi(buf);
  return 0;
}

int ObjectFileReader::set_text(std::string_view key, const char* text, int tag) {
  if (records_.empty()) {
    records_.emplace_back();
    current_ = 0;
  }
  if (current_ < 0) return kReaderNoCurrent;
  Record& r = records_[static_cast<std::size_t>(current_)];
  Field* field = nullptr;
  for (Field& f : r.fields) {
    if (ascii_equals_nocase(f.key, key)) {
      field = &f;
      break;
    }
  }
  if (field == nullptr) {
    r.fields.push_back(Field{cut(key, kNameMax), std::nullopt, 0});
    field = &r.fields.back();
  }
  if (text != nullptr) {
    field->value = std::string(text);
  } else if (field->value) {
    // Null text empties an existing value, but a field just added stays without one.
    field->value->clear();
  }
  field->tag = tag;
  return 0;
}

int ObjectFileReader::set_int(std::string_view key, int value) {
  return set_text(key, std::to_string(value).c_str(), 0);
}

// Returns 1 if look_first found the value, which also revives a deleted item, and 0 if one was
// appended. Unlike set_text it does not create a record. Without look_first, duplicates are added.
int ObjectFileReader::add_item(std::string_view list_name, int value, bool look_first) {
  if (current_ < 0) return kReaderNoCurrent;
  Record& r = records_[static_cast<std::size_t>(current_)];
  SubObject* sub = nullptr;
  for (SubObject& s : r.subs) {
    if (ascii_equals_nocase(s.name, list_name)) sub = &s;
  }
  if (sub == nullptr) {
    r.subs.push_back(SubObject{cut(list_name, kNameMax), {}});
    sub = &r.subs.back();
  }
  std::string text = std::to_string(value);
  if (look_first) {
    for (Item& i : sub->items) {
      if (i.value == text) {
        i.deleted = false;
        return 1;
      }
    }
  }
  sub->items.push_back(Item{text, false});
  return 0;
}

}  // namespace tlv
