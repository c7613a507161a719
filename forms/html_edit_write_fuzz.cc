// Fuzzes the editor's writing: what it builds from any markup holds nothing
// that runs script, parses back to as many lines, and builds the same bytes
// again from those (a first round may still even out empty lines and line
// breaks; the second writes what the first did).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "forms/html_clean.h"
#include "forms/html_edit_document.h"

namespace {

// The source built from the text; aborts when a step fails.
std::string built_from(const std::string& text, int* lines) {
  tlv::HtmlEditDocument doc;
  if (doc.parse(text.c_str()) != 0) std::abort();
  if (doc.build_html() != 0) std::abort();
  *lines = doc.count();
  return doc.source();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string input(text.c_str());  // up to the first zero byte
  int lines = 0;
  const std::string first = built_from(input, &lines);
  if (!tlv::html_find_active(first).empty()) std::abort();
  int lines_again = 0;
  const std::string second = built_from(first, &lines_again);
  if (lines_again != lines) std::abort();
  int lines_third = 0;
  const std::string third = built_from(second, &lines_third);
  if (lines_third != lines) std::abort();
  if (third != second) std::abort();
  return 0;
}
