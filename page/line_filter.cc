#include "page/line_filter.h"

namespace tlv {

// Lines pass unchanged until the chrome is drawn here.
int chrome_filter_template_line(int, int, int, TemplateVars&, std::string&) { return 0; }

void chrome_filter_reset() {}

}  // namespace tlv
