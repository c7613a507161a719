// Codes of the request reader, the response writer, the template engine
// and the temporary form store, by meaning. The small numbers are reused
// by each of them with a meaning of its own, so each meaning has its name.
#pragma once

#include "store/codes.h"

namespace tlv {

// Reading the request.
// A malformed multipart body, or one that cannot be read to its end.
inline constexpr int kBadRequest = -1;
inline constexpr int kRequestNoMemory = -1;   // no memory to take the request in
// An upload's temporary file could not be created or written.
inline constexpr int kUploadNotStored = -1;
inline constexpr int kInputEnded = -2;        // standard input ended before CONTENT_LENGTH bytes
inline constexpr int kNoContentLength = -3;   // CONTENT_LENGTH missing or 0
inline constexpr int kInputReadFailed = -4;   // a read failed on a body above the small-body size
inline constexpr int kInputShort = -5;        // fewer bytes than CONTENT_LENGTH on a small body
// A body, a multipart plain field, or the number of fields or files over its limit.
inline constexpr int kRequestTooLarge = -6;

// Writing the response.
inline constexpr int kShortWrite = -1;        // not every byte reached the page output
inline constexpr int kDoesNotFit = -1;        // a text as long as its buffer or longer
inline constexpr int kUnsafeRedirect = -1;    // a redirect target with CR or LF, or to another host

// Rendering a template.
inline constexpr int kTemplateOpenFailed = -1;   // the template file cannot be read
inline constexpr int kTemplateWriteFailed = -2;  // the page output did not take a part of the page
inline constexpr int kTemplateNoMemory = -3;     // no memory to render the template
// A missing TYPE, an unclosed comment, text area or list, an over-long
// value: every handler's failure ends the render with this one code.
inline constexpr int kTemplateFailed = -10;
inline constexpr int kTemplateNoValue = -99;  // a template variable whose value is none

// The temporary form store.
inline constexpr int kTempCopyFailed = -91;   // a temporary file cannot be copied

}  // namespace tlv
