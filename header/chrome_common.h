// What the header band and the indicator bar share: the module key of the
// request's command, its colour set, and catalog texts that may be missing.
#pragma once

#include <string>

namespace tlv {

struct ChromeColours {
  std::string main, light, text, folder;
};

// The command without a leading "accessuser" or "accessset".
std::string chrome_module_key();
// The colour set of the current module; 0 or chrome_module_info's code.
int chrome_current_colours(ChromeColours& out);
// The common catalog's text, or "" when missing.
const char* chrome_text(const char* key);
// The image directory, or "".
const char* chrome_image_dir();

}  // namespace tlv
