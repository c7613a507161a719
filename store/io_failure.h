// The one way a failed file operation of the store becomes its code: the
// trace log gets a line naming the operation, the file and the system's
// reason, so that a code shown on a page can be traced to its file.
#pragma once

#include <string_view>

namespace tlv {

enum class IoOp { Open, Read, Write, Seek, Truncate, Sync, Remove, Rename, Mkdir, Copy };

const char* io_op_name(IoOp op);

// Writes "store: <op> failed (<code>) [<path>]: <reason>" to the trace log,
// the reason being the system's text for the platform's last failed call,
// and answers code. Call it right after the call that failed.
int io_failure(IoOp op, std::string_view path, int code);

}  // namespace tlv
