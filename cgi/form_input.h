// The parsed request: the query string of a GET, the URL-encoded body of a
// POST, or a multipart/form-data body whose uploads go to temporary files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/codes.h"
#include "platform/platform.h"

namespace tlv {

// One request's fields, in request order; several may share a name.
// Plain data: names, values and (multipart only) file names and content
// types are parallel. For a GET or URL-encoded request file_names and
// content_types are empty; for a multipart request they hold one entry per
// field, empty for a plain field. An upload's value is the path of its
// temporary file.
struct FormInput {
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<std::string> file_names;
  std::vector<std::string> content_types;
  // The temporary files the parser created. Only these are deleted at
  // release, whatever a field's value says by then.
  std::vector<std::string> uploads;
  // Each upload stays held (others may read it) until release: the start-up
  // of another request tells a live request's upload from a dead one's by
  // it. Shared by the copies of the request; the last one lets go.
  std::vector<std::shared_ptr<platform::File>> upload_holds;

  int count() const { return static_cast<int>(names.size()); }
  bool has_file_info() const { return !file_names.empty() || !content_types.empty(); }
};

// Longest multipart field name; a longer one makes the body malformed.
inline constexpr std::size_t kFieldNameMax = 127;
// Longest multipart header line without its CR LF (the line reader's unit).
inline constexpr std::size_t kMultipartLineMax = 1023;

// The largest requests taken. A body over its limit in bytes is refused
// before it is read; a plain field over its limit, a field past the count
// or a file past the count ends the parse: every field costs memory and
// every file a file, however small.
struct RequestLimits {
  long long upload_body = 300LL << 20;   // a multipart body, uploads included
  long long encoded_body = 8LL << 20;    // a URL-encoded body
  std::size_t plain_field = 8u << 20;    // each plain field of a multipart body
  std::size_t fields = 10000;            // the fields of a request, files included
  std::size_t file_parts = 100;          // the uploaded files of a multipart body
};
// The process's limits; tests and start-up change them.
RequestLimits& cgi_request_limits();
void cgi_reset_request_limits();
// The web server's configuration may lower or raise the limits through
// TLV_MAX_UPLOAD, TLV_MAX_POST and TLV_MAX_FIELD (bytes), TLV_MAX_FIELDS and
// TLV_MAX_FILES (counts), each a positive integer; anything else leaves a
// limit as it is.
void cgi_limits_from_environment();

// Parses the request of this process into form (whose earlier fields and
// uploads are released first). upload_dir
// ends with a separator; a guest's uploads belong in the data directory's
// tmp directory. Exactly CONTENT_LENGTH bytes are read, never more.
// Result: the number of fields, or kBadRequest (a malformed or truncated
// multipart body), kRequestNoMemory, kUploadNotStored, kInputEnded,
// kNoContentLength, kInputReadFailed, kInputShort or kRequestTooLarge
// (body, field, field count or file count over its limit).
int cgi_parse_request(FormInput& form, const std::string& upload_dir);
// The multipart/form-data body of length bytes on standard input: the
// number of fields, or kBadRequest, kRequestNoMemory or kUploadNotStored
// (kRequestTooLarge for a plain field over its limit or more fields or
// files than the limits take). On failure
// no field and no temporary file is left. Each upload is removed should the
// process be ended by SIGTERM (platform::remove_on_termination).
int cgi_parse_multipart(FormInput& form, const std::string& upload_dir, long long length);

// How long a refused body is read at most before the answer goes anyway.
inline constexpr int kDrainMilliseconds = 10000;
// Reads and drops what is left of CONTENT_LENGTH bytes of the request body
// (at most kDrainMilliseconds): the bytes dropped. A server still writing a
// body the program answered unread sees a broken pipe and drops the answer
// (mod_cgid) or answers 502 (fcgiwrap).
long long cgi_drain_request_body();

// Index of the first field whose name equals name without regard to ASCII
// case, else -1.
int cgi_find_field(std::string_view name, const FormInput& form);

// Removes trailing CR, LF and blanks; with full_width, a text made only of
// full-width blanks becomes empty.
void cgi_trim_value(std::string& text, bool full_width);

// Removes the uploads of processes that are gone (SIGKILL, a crash): files
// directly in upload_dir named as the parser names uploads that no handle
// holds. The number removed.
int cgi_remove_dead_uploads(const std::string& upload_dir);

// Deletes the uploads the parser created and empties every array.
void cgi_free_fields(FormInput& form);
void cgi_free_request(FormInput& form);

// Request texts end at a zero byte, as the C programs that share them see it.
void cgi_cut_at_zero(std::string& text);

// URL-decodes an upload's file name for Mozilla on Macintosh (not MSIE).
void cgi_decode_mac_file_name(std::string& text);

}  // namespace tlv
