// Parses arbitrary bytes as a data file, every record and one asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/object_file_reader.h"
#include "platform/platform.h"
#include "store/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = tlv::fuzz::scratch_dir("tlvobjreadfuzz") + "/data";
  if (platform::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size)) != platform::Err::None) {
    return 0;
  }
  // A null id parses every record, while "1" stops at the first record of that id. Each pass opens
  // the file again, since attach takes the handle over.
  for (const char* id : {static_cast<const char*>(nullptr), "1"}) {
    platform::File f;
    if (platform::open_file(path, platform::Share::R, platform::Disposition::OpenExisting, f) != platform::Err::None) {
      return 0;
    }
    tlv::ObjectFileReader reader;
    reader.attach(std::move(f));
    if (reader.parse(id) == 0) {
      char buf[16];
      // Stepping past the last record leaves no current one, which ends the loop; the 16-byte
      // buffer makes get_text cut names over 15 bytes.
      while (reader.current() != nullptr) {
        reader.get_text("name", buf, sizeof buf);
        reader.next_object();
      }
    }
  }
  return 0;
}
