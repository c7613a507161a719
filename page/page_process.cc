// The standard command processing of every page.
#include "page/page.h"

namespace tlv {

int Page::process(FormInput& form, std::string& extra_query) { return process_own_commands(form, extra_query); }

}  // namespace tlv
