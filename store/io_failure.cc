/*
 * Turns a failed file operation into a trace log line and hands the caller's code back, so that a
 * failure can be logged and returned in one expression.
 */
#include "store/io_failure.h"

#include <string>

#include "platform/error_text.h"
#include "platform/platform.h"
#include "store/trace_log.h"

namespace tlv {

const char* io_op_name(IoOp op) {
  switch (op) {
    case IoOp::Open: return "open";
    case IoOp::Read: return "read";
    case IoOp::Write: return "write";
    case IoOp::Seek: return "seek";
    case IoOp::Truncate: return "truncate";
    case IoOp::Sync: return "sync";
    case IoOp::Remove: return "remove";
    case IoOp::Rename: return "rename";
    case IoOp::Mkdir: return "mkdir";
    case IoOp::Copy: return "copy";
  }
  // Reached for a value that matches no enumerator, so the log line still gets a printable word.
  return "file operation";
}

int io_failure(IoOp op, std::string_view path, int code) {
  // Taken before the log's own file is opened, which may fail as well.
  const std::string reason = platform::error_text(platform::last_error_number());
  // The length is passed because a string_view need not end in a zero byte.
  trace_log("store: %s failed (%d) [%.*s]: %s\n", io_op_name(op), code, static_cast<int>(path.size()), path.data(),
            reason.c_str());
  return code;
}

}  // namespace tlv
