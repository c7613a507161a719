// The converter's seven commands and the four pages they name.
#pragma once

#include <string>

namespace tlv {

struct FormInput;

// Shows or processes the page the command names (compared exactly). A
// processed submit continues at "lc" (0) or "lcs" (1) with the page's extra
// query; a submit that wrote nothing and has no usable target shows the
// index page, and nothing follows a page that has been written.
// Result: the page's or the redirect's result.
int conv_dispatch(const std::string& command, FormInput& form);

}  // namespace tlv
