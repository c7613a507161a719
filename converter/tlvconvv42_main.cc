// tlvconvv42.exe: the data converter's CGI program. A request that ends on
// the error page leaves with the status -1 (255).
#include "converter/entry.h"

int main(int argc, char** argv) { return tlv::conv_main(argc, argv); }
