// Parses arbitrary bytes as a data file, every record and one asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mail/object_file_reader.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/object_file_reader_fuzz.%d", platform::process_id());
    return std::string(name);
  }();
  if (platform::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size)) != platform::Err::None) {
    return 0;
  }
  for (const char* id : {static_cast<const char*>(nullptr), "1"}) {
    platform::File f;
    if (platform::open_file(path, platform::Share::R, platform::Disposition::OpenExisting, f) != platform::Err::None) {
      return 0;
    }
    tlv::ObjectFileReader reader;
    reader.attach(std::move(f));
    if (reader.parse(id) == 0) {
      char buf[16];
      while (reader.current() != nullptr) {
        reader.get_text("name", buf, sizeof buf);
        reader.next_object();
      }
    }
  }
  return 0;
}
