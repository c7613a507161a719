// Fuzzes the HTML scanners and the escaped line reader: every position they
// give lies inside the text, and the line reader's count ends at an LF or
// the end. The parts' fragment parsers run over the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "forms/choice_parts.h"
#include "forms/date_part.h"
#include "forms/html_text.h"
#include "forms/label_part.h"
#include "forms/text_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how long the attribute name is (taken from the front).
  const std::size_t name_len = data[0] % 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view name = rest.substr(0, name_len);
  const std::string_view text = rest.substr(name.size());

  // Exact-size copies, so a read past the end is a heap overflow.
  const std::string exact(text);
  const std::size_t tag = tlv::html_tag_end(exact);
  if (tag != std::string_view::npos && (tag >= exact.size() || exact[tag] != '>')) std::abort();
  const std::size_t comment = tlv::html_comment_end(exact);
  if (comment != std::string_view::npos && (comment >= exact.size() || exact[comment] != '>')) std::abort();

  std::optional<std::string> value;
  if (tlv::html_tag_attr(exact, name, &value) != 0) std::abort();
  if (value && value->size() > exact.size()) std::abort();

  const std::string zero_ended(exact.c_str());  // the text up to its first zero byte
  for (bool escape : {false, true}) {
    std::string line;
    const int read = tlv::htmledit_read_line(zero_ended.c_str(), &line, escape);
    if (read < 0 || static_cast<std::size_t>(read) > zero_ended.size()) std::abort();
    if (static_cast<std::size_t>(read) < zero_ended.size() && zero_ended[read] != '\n') std::abort();
  }
  std::string escaped;
  tlv::htmledit_escape_line(zero_ended.c_str(), escaped);
  std::string back;
  tlv::htmledit_read_line(escaped.c_str(), &back, false);

  std::optional<std::string> plain;
  if (tlv::html_text_run(zero_ended.c_str(), &plain) != 0) std::abort();
  std::optional<std::string> filled;
  if (tlv::htmledit_fill_template(zero_ended.c_str(), "<P>$text$</P>$text$", true, &filled) != 0) std::abort();

  tlv::FormLabelPart label;
  tlv::FormTextAreaPart area;
  tlv::FormSelectPart select;
  tlv::FormDatePart date;
  for (tlv::FormPart* part : {static_cast<tlv::FormPart*>(&label), static_cast<tlv::FormPart*>(&area),
                              static_cast<tlv::FormPart*>(&select), static_cast<tlv::FormPart*>(&date)}) {
    part->htmlparts.set(zero_ended.c_str());
    part->parse_definition();
  }
  return 0;
}
