// The multipart/form-data reader: fields and uploaded files of a POST body.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cgi/form_input.h"
#include "cgi/response.h"
#include "platform/platform.h"
#include "store/ascii_case.h"
#include "store/file_util.h"

namespace tlv {
namespace {

constexpr std::size_t kInputBuffer = 10240;
constexpr std::size_t kFileFlush = 64 * 1024;
// Further names tried when a stale file holds an upload's name.
constexpr int kNameRetries = 100;

bool ends_with_crlf(const std::string& line) {
  return line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
}

class MultipartReader {
 public:
  // Reads at most length bytes of standard input: a CGI must not read past
  // CONTENT_LENGTH, where the server may keep the pipe open.
  MultipartReader(bool mac_msie, long long length) : mac_msie_(mac_msie), remaining_(length) {
    buf_.reserve(kInputBuffer);
  }

  // One line of the body: bytes up to and including CR LF, or at most
  // kMultipartLineMax bytes; a CR that would end a full line is kept for
  // the next one, so a CR LF pair is never split. The length, 0 at the end
  // of the body, kBadRequest on a read error.
  int read_line(std::string& line, bool mac_cut) {
    line.clear();
    began_line_ = next_begins_line_;
    while (line.size() < kMultipartLineMax) {
      if (pos_ == buf_.size()) {
        int rc = refill();
        if (rc < 0) return kBadRequest;
        if (rc == 0) break;
      }
      std::size_t n = std::min(buf_.size() - pos_, kMultipartLineMax - line.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', n);
      std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : n;
      line.append(start, take);
      pos_ += take;
      if (lf && ends_with_crlf(line)) break;
    }
    bool complete = ends_with_crlf(line);
    if (!complete && line.size() == kMultipartLineMax && line.back() == '\r') {
      line.pop_back();
      unread("\r");
    }
    next_begins_line_ = complete;
    // MSIE on a Mac may run the boundary into the next bytes: the byte
    // after it is dropped and the rest read again as a line of its own.
    if (mac_cut && mac_msie_ && began_line_ && line.size() > boundary_.size() && is_boundary(line) &&
        line[boundary_.size()] != '\r' && line[boundary_.size()] != '-') {
      std::string rest = line.substr(boundary_.size() + 1);
      line.resize(boundary_.size());
      unread(rest);
      next_begins_line_ = true;
    }
    return static_cast<int>(line.size());
  }

  // The body's first line, without its CR LF, is the boundary.
  int read_boundary() {
    std::string line;
    int n = read_line(line, false);
    if (n <= 2 || !ends_with_crlf(line)) return kBadRequest;
    boundary_ = line.substr(0, line.size() - 2);
    return 0;
  }

  // A boundary line begins a line of the body with the boundary; the
  // closing one continues with "--".
  bool is_boundary(const std::string& line) const {
    return began_line_ && line.compare(0, boundary_.size(), boundary_) == 0;
  }
  bool is_closing_boundary(const std::string& line) const {
    return is_boundary(line) && line.compare(boundary_.size(), 2, "--") == 0;
  }
  bool began_line() const { return began_line_; }
  // The empty line that ends a part's headers.
  bool is_header_end(const std::string& line) const { return began_line_ && line == "\r\n"; }

 private:
  int refill() {
    pos_ = 0;
    buf_.clear();
    if (remaining_ <= 0) return 0;
    buf_.resize(static_cast<std::size_t>(std::min<long long>(kInputBuffer, remaining_)));
    long got = platform::stdin_read(buf_.data(), buf_.size());
    buf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got > 0) remaining_ -= got;
    return got < 0 ? kBadRequest : static_cast<int>(got);
  }

  // Puts bytes just taken back in front of the input.
  void unread(std::string_view bytes) {
    if (pos_ >= bytes.size()) {
      pos_ -= bytes.size();
      std::memcpy(buf_.data() + pos_, bytes.data(), bytes.size());
    } else {
      buf_ = std::string(bytes) + buf_.substr(pos_);
      pos_ = 0;
    }
  }

  bool mac_msie_;
  long long remaining_;  // bytes of the body not yet read
  std::string buf_;
  std::size_t pos_ = 0;
  std::string boundary_;
  bool began_line_ = true;        // the line last read began a line of the body
  bool next_begins_line_ = true;  // the next line will
};

// Holds back the last two bytes of each line: the CR LF before a boundary
// belongs to the boundary, not to the content.
class LineEndKeeper {
 public:
  // Appends the held-back bytes (when keep_held) and the line without its
  // last two bytes to out, holding those back.
  void take(const std::string& line, std::string& out, bool keep_held) {
    if (keep_held) out += held_;
    std::size_t keep = std::min<std::size_t>(2, line.size());
    out.append(line, 0, line.size() - keep);
    held_.assign(line, line.size() - keep, keep);
  }
  // The size of out after take.
  std::size_t size_after(const std::string& line, const std::string& out, bool keep_held) const {
    return out.size() + (keep_held ? held_.size() : 0) + line.size() - std::min<std::size_t>(2, line.size());
  }

 private:
  std::string held_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Matches a literal where a blank stands for any run of white space.
bool match_literal(std::string_view s, std::size_t& i, std::string_view literal) {
  for (char c : literal) {
    if (c == ' ') {
      while (i < s.size() && is_space(s[i])) ++i;
    } else if (i < s.size() && s[i] == c) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// A non-empty text in double quotes; false without the closing quote.
bool match_quoted(std::string_view s, std::size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  std::size_t close = s.find('"', i + 1);
  if (close == std::string_view::npos || close == i + 1) return false;
  out.assign(s.substr(i + 1, close - i - 1));
  i = close + 1;
  return true;
}

enum class PartKind { Malformed, Plain, File };

// The Content-Disposition line names the field, and a file its file name.
PartKind parse_disposition(std::string line, std::string& name, std::string& file_name) {
  cgi_cut_at_zero(line);
  std::size_t i = 0;
  if (!match_literal(line, i, "Content-Disposition: form-data; name=") || !match_quoted(line, i, name))
    return PartKind::Malformed;
  if (name.size() > kFieldNameMax) return PartKind::Malformed;
  std::size_t j = i;
  if (!match_literal(line, j, "; filename=")) return PartKind::Plain;
  if (j < line.size() && line[j] == '"' && j + 1 < line.size() && line[j + 1] == '"')
    return PartKind::Plain;  // no file chosen
  return match_quoted(line, j, file_name) ? PartKind::File : PartKind::Malformed;
}

// A part's header lines up to the empty line that ends them: the
// Content-Disposition line (browsers send it first, other clients may not)
// and the first word of a Content-Type header.
struct PartHeaders {
  std::string disposition;
  std::string type;
};

// Reads the headers; line holds the part's first line, already read.
int read_part_headers(MultipartReader& reader, std::string& line, PartHeaders& headers) {
  bool have_disposition = false;
  for (;;) {
    if (reader.is_boundary(line)) return kBadRequest;
    if (reader.is_header_end(line)) return have_disposition ? 0 : kBadRequest;
    if (reader.began_line() && line.compare(0, 20, "Content-Disposition:") == 0 && !have_disposition) {
      if (!ends_with_crlf(line)) return kBadRequest;  // a header line over the reader's unit
      headers.disposition = line;
      have_disposition = true;
    } else if (reader.began_line() && line.size() > 13 && ascii_starts_with_nocase(line, "Content-Type:")) {
      std::size_t b = 13;
      while (b < line.size() && is_space(line[b])) ++b;
      std::size_t e = b;
      while (e < line.size() && !is_space(line[e])) ++e;
      headers.type.assign(line, b, e - b);
    }
    if (reader.read_line(line, false) <= 0) return kBadRequest;
  }
}

int add_field(FormInput& form, std::string name, std::string value, std::string file_name) {
  if (form.names.size() >= cgi_request_limits().fields) return kRequestTooLarge;
  form.names.push_back(std::move(name));
  form.values.push_back(std::move(value));
  form.file_names.push_back(std::move(file_name));
  form.content_types.emplace_back();
  return form.count();
}

// Creates the upload's file exclusively; a missing directory is made once.
int create_upload(const std::string& path, platform::File& file) {
  platform::Err e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file);
  if (e == platform::Err::PathNotFound) {
    if (file_make_dirs(path) != 0) return kUploadNotStored;
    e = platform::open_file(path, platform::Share::U, platform::Disposition::CreateNew, file);
  }
  if (e == platform::Err::None) return 0;
  return e == platform::Err::Exists ? 1 : kUploadNotStored;
}

// Creates the temporary file of field number n; a name left behind by an
// earlier process gets a suffix. The path goes to the request's uploads, and
// to the files a SIGTERM removes.
int open_upload(FormInput& form, const std::string& upload_dir, int n, platform::File& file,
                std::string& path) {
  if (form.uploads.size() >= cgi_request_limits().file_parts) return kRequestTooLarge;
  std::string base = upload_dir + "tmp" + std::to_string(n) + "." + std::to_string(platform::process_id());
  path = base;
  for (int k = 1;; ++k) {
    int rc = create_upload(path, file);
    if (rc == 0) break;
    if (rc < 0 || k > kNameRetries) return kUploadNotStored;
    path = base + "." + std::to_string(k);
  }
  form.uploads.push_back(path);
  // Without room the next request's look at the folder removes it instead.
  (void)platform::remove_on_termination(path);
  return 0;
}

// A file part: its field in the form and the type its headers gave.
struct FilePart {
  std::size_t index;
  std::string_view type;
};

// Copies a file part's content to its temporary file up to the boundary;
// closing tells whether that was the closing boundary.
int save_file(MultipartReader& reader, FormInput& form, const std::string& upload_dir, FilePart part,
              bool& closing) {
  platform::File file;
  std::string path;
  if (int rc = open_upload(form, upload_dir, static_cast<int>(part.index) + 1, file, path); rc != 0) return rc;
  form.values[part.index] = path;
  LineEndKeeper keeper;
  std::string line;
  std::string out;
  for (;;) {
    int n = reader.read_line(line, true);
    if (n <= 0) return kBadRequest;
    if (reader.is_boundary(line)) break;
    keeper.take(line, out, true);
    if (out.size() >= kFileFlush) {
      if (file.write_all(out.data(), out.size()) != platform::Err::None) return kUploadNotStored;
      out.clear();
    }
  }
  if (!out.empty() && file.write_all(out.data(), out.size()) != platform::Err::None) return kUploadNotStored;
  // Held for the request's life, readable by its pages.
  if (platform::lower_to_reading(file) != platform::Err::None) return kUploadNotStored;
  form.upload_holds.push_back(std::make_shared<platform::File>(std::move(file)));
  form.content_types[part.index] = part.type;
  closing = reader.is_closing_boundary(line);
  return 0;
}

// Collects a plain field's value up to the boundary. Empty lines at its
// start are dropped; line breaks inside stay CR LF. A value over the
// field limit ends the parse: it would be held in memory whole.
constexpr std::size_t kLongValue = 1 << 20;

int read_value(MultipartReader& reader, std::string& value, bool& closing) {
  const std::size_t limit = cgi_request_limits().plain_field;
  LineEndKeeper keeper;
  std::string line;
  for (;;) {
    int n = reader.read_line(line, true);
    if (n <= 0) return kBadRequest;
    if (reader.is_boundary(line)) break;
    if (n == 1) return kBadRequest;  // only the last byte of a truncated body
    // Refused before it grows: the value never holds more than the limit.
    const std::size_t size = keeper.size_after(line, value, !value.empty());
    if (size > limit) return kRequestTooLarge;
    // A long value takes all the room it may need at once, in place of a
    // chain of ever larger copies that the freed memory stays beside.
    if (size > value.capacity() && size > kLongValue) value.reserve(limit);
    keeper.take(line, value, !value.empty());
  }
  closing = reader.is_closing_boundary(line);
  return 0;
}

int parse_multipart(FormInput& form, const std::string& upload_dir, long long length) {
  MultipartReader reader(http_is_mac_msie(), length);
  if (reader.read_boundary() != 0) return kBadRequest;
  std::string line;
  for (bool first = true;; first = false) {
    int n = reader.read_line(line, false);
    if (n < 0) return kBadRequest;
    // The body may end right after its first line (a form without fields);
    // after any other boundary but the closing one it was cut short.
    if (n == 0) return first ? 0 : kBadRequest;
    PartHeaders headers;
    if (read_part_headers(reader, line, headers) != 0) return kBadRequest;
    std::string name;
    std::string file_name;
    PartKind kind = parse_disposition(headers.disposition, name, file_name);
    if (kind == PartKind::Malformed) return kBadRequest;
    bool closing = false;
    if (kind == PartKind::File) {
      cgi_decode_mac_file_name(file_name);
      const int count = add_field(form, std::move(name), {}, std::move(file_name));
      if (count < 0) return count;
      const FilePart part{.index = static_cast<std::size_t>(count - 1), .type = headers.type};
      if (int rc = save_file(reader, form, upload_dir, part, closing); rc != 0) return rc;
    } else {
      const int count = add_field(form, std::move(name), {}, {});
      if (count < 0) return count;
      std::size_t index = static_cast<std::size_t>(count - 1);
      std::string& value = form.values[index];
      if (int rc = read_value(reader, value, closing); rc != 0) return rc;
      cgi_cut_at_zero(value);
      cgi_trim_value(value, true);
    }
    if (closing) return form.count();
  }
}

}  // namespace

int cgi_parse_multipart(FormInput& form, const std::string& upload_dir, long long length) {
  int rc;
  try {
    rc = parse_multipart(form, upload_dir, length);
  } catch (const std::bad_alloc&) {
    rc = kRequestNoMemory;
  }
  // A failed parse leaves no field and no temporary file behind.
  if (rc < 0) cgi_free_fields(form);
  return rc;
}

}  // namespace tlv
