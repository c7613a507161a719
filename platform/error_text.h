// The system's text for an error number, for logs that name a failed call
// beside its file (platform::last_error_number gives the number).
#pragma once

#include <string>

namespace platform {

// strerror's text; "no error" for 0.
std::string error_text(int number);

}  // namespace platform
