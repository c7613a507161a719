#include "cgi/form_input.h"

#include <algorithm>
#include <new>
#include <optional>

#include "platform/platform.h"
#include "store/ascii_case.h"
#include "store/install_paths.h"
#include "store/url_coding.h"

namespace tlv {
namespace {

// A body up to this length is read in one buffered read.
constexpr long kSmallBody = 2048;

constexpr unsigned char kFullWidthBlank1 = 0x81;  // full-width blank, first byte
constexpr unsigned char kFullWidthBlank2 = 0x40;  // full-width blank, second byte

RequestLimits& limits() {
  static RequestLimits value;
  return value;
}

// The value of an environment variable made only of decimal digits, else 0.
long long env_decimal(const char* name) {
  std::optional<std::string> text = platform::get_env(name);
  if (!text || text->empty() || text->size() > 18) return 0;
  long long value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

void limit_from_env(const char* name, long long& limit) {
  if (long long value = env_decimal(name); value > 0) limit = value;
}

void limit_from_env(const char* name, std::size_t& limit) {
  long long value = static_cast<long long>(limit);
  limit_from_env(name, value);
  limit = static_cast<std::size_t>(value);
}

// Reads a URL-encoded body of the given length into body.
int read_body(long long length, std::string& body) {
  char chunk[8192];
  if (length > kSmallBody) {
    // Large bodies arrive in pieces; the whole length must come.
    while (static_cast<long long>(body.size()) < length) {
      std::size_t want = static_cast<std::size_t>(
          std::min<long long>(sizeof chunk, length - static_cast<long long>(body.size())));
      long got = platform::stdin_read(chunk, want);
      if (got < 0) return kInputReadFailed;
      if (got == 0) return kInputEnded;
      body.append(chunk, static_cast<std::size_t>(got));
    }
    return 0;
  }
  // One buffered read of exactly the length: anything less is a short body.
  while (static_cast<long long>(body.size()) < length) {
    std::size_t want = static_cast<std::size_t>(length - static_cast<long long>(body.size()));
    long got = platform::stdin_read(chunk, want);
    if (got <= 0) return kInputShort;
    body.append(chunk, static_cast<std::size_t>(got));
  }
  return 0;
}

// Splits a URL-encoded input into fields: "&" first, then decoding, then "=".
int parse_url_encoded(FormInput& form, std::string input) {
  cgi_cut_at_zero(input);
  // One field more than the "&" before the last byte: a final "&" adds none.
  std::size_t count = 1;
  for (std::size_t i = 0; i + 1 < input.size(); ++i)
    if (input[i] == '&') ++count;
  // Refused before any field is made: a million empty fields cost far more
  // memory than their bytes.
  if (count > limits().fields) return kRequestTooLarge;
  form.names.reserve(count);
  form.values.reserve(count);
  std::size_t start = 0;
  for (std::size_t f = 0; f < count; ++f) {
    std::size_t amp = input.find('&', start);
    std::string piece =
        input.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    start = amp == std::string::npos ? input.size() : amp + 1;
    cgi_url_decode(piece);
    cgi_cut_at_zero(piece);
    std::size_t eq = piece.find('=');
    std::string value;
    if (eq != std::string::npos) {
      value = piece.substr(eq + 1);
      piece.resize(eq);
    }
    cgi_trim_value(value, true);
    form.names.push_back(std::move(piece));
    form.values.push_back(std::move(value));
  }
  return form.count();
}

int parse_request(FormInput& form, const std::string& upload_dir) {
  std::optional<std::string> method = platform::get_env("REQUEST_METHOD");
  if (!method) return 0;
  if (*method == "GET") {
    std::optional<std::string> query = platform::get_env("QUERY_STRING");
    if (!query || query->empty()) return 0;
    return parse_url_encoded(form, std::move(*query));
  }
  if (*method != "POST") return 0;
  std::optional<std::string> type = platform::get_env("CONTENT_TYPE");
  const bool multipart = type && type->rfind("multipart/form-data;", 0) == 0;
  const long long length = env_decimal("CONTENT_LENGTH");
  if (length <= 0) return kNoContentLength;
  if (length > (multipart ? limits().upload_body : limits().encoded_body)) return kRequestTooLarge;
  if (multipart) return cgi_parse_multipart(form, upload_dir, length);
  std::string body;
  int rc = read_body(length, body);
  if (rc != 0) return rc;
  return parse_url_encoded(form, std::move(body));
}

}  // namespace

RequestLimits& cgi_request_limits() { return limits(); }

void cgi_reset_request_limits() { limits() = RequestLimits{}; }

void cgi_limits_from_environment() {
  RequestLimits& l = limits();
  limit_from_env("TLV_MAX_UPLOAD", l.upload_body);
  limit_from_env("TLV_MAX_POST", l.encoded_body);
  limit_from_env("TLV_MAX_FIELD", l.plain_field);
  limit_from_env("TLV_MAX_FIELDS", l.fields);
  limit_from_env("TLV_MAX_FILES", l.file_parts);
}

int cgi_parse_request(FormInput& form, const std::string& upload_dir) {
  cgi_free_fields(form);
  try {
    int rc = parse_request(form, upload_dir);
    if (rc < 0) cgi_free_fields(form);
    return rc;
  } catch (const std::bad_alloc&) {
    cgi_free_fields(form);
    return kRequestNoMemory;
  }
}

long long cgi_drain_request_body() {
  const long long left = env_decimal("CONTENT_LENGTH") - platform::stdin_bytes_read();
  if (left <= 0) return 0;
  return platform::stdin_discard(left, kDrainMilliseconds);
}

int cgi_find_field(std::string_view name, const FormInput& form) {
  for (std::size_t i = 0; i < form.names.size(); ++i)
    if (ascii_equals_nocase(form.names[i], name)) return static_cast<int>(i);
  return -1;
}

void cgi_trim_value(std::string& text, bool full_width) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  text.resize(n);
  if (!full_width || text.empty() || text.size() % 2 != 0) return;
  for (std::size_t i = 0; i < text.size(); i += 2)
    if (static_cast<unsigned char>(text[i]) != kFullWidthBlank1 ||
        static_cast<unsigned char>(text[i + 1]) != kFullWidthBlank2)
      return;
  text.clear();
}

int cgi_remove_dead_uploads(const std::string& upload_dir) {
  std::vector<platform::DirEntry> entries;
  if (platform::list_dir(upload_dir, entries) != platform::Err::None) return 0;
  int removed = 0;
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_dir || entry.is_symlink || !app_is_upload_name(entry.name)) continue;
    const std::string path = upload_dir + entry.name;
    bool held = true;
    if (platform::probe_held(path, held) != platform::Err::None || held) continue;
    // Taken by a new request meanwhile (its name reused): busy, and kept.
    if (platform::remove_file(path) == platform::Err::None) ++removed;
  }
  return removed;
}

void cgi_free_fields(FormInput& form) {
  // The request ends: an upload left in the temporary folder is all it
  // leaves. Let go first: a removal takes the file whole.
  form.upload_holds.clear();
  for (const std::string& path : form.uploads) {
    const platform::Err e = platform::remove_file(path);
    // A copy of the request that still holds it removes it in its turn.
    if (e != platform::Err::Busy) platform::forget_on_termination(path);
  }
  form.uploads.clear();
  form.names.clear();
  form.values.clear();
  form.file_names.clear();
  form.content_types.clear();
}

void cgi_free_request(FormInput& form) { cgi_free_fields(form); }

void cgi_cut_at_zero(std::string& text) {
  std::size_t z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
}

void cgi_decode_mac_file_name(std::string& text) {
  std::optional<std::string> agent = platform::get_env("HTTP_USER_AGENT");
  if (!agent) return;
  if (agent->find("Mozilla") == std::string::npos || agent->find("Macintosh") == std::string::npos ||
      agent->find("MSIE") != std::string::npos)
    return;
  cgi_url_decode(text);
  cgi_cut_at_zero(text);
}

}  // namespace tlv
