// The converter program's request: start-up, the installation check, the
// common catalog, the dispatch, the error page for any failure, and
// shut-down exactly once.
#pragma once

namespace tlv {

// The whole request: 0, or -1 when the error page was shown.
int conv_main(int argc, const char* const* argv);

}  // namespace tlv
