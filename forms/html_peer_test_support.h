// Python's html.parser as an independent reader of the HTML the forms
// write: forms/testdata/html_peer.py reports per fragment whether the
// elements balance, and the start tags, attributes and texts it read.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page/python_peer_test_support.h"

namespace tlv::forms_test {

// Attributes keep their order and repeats. One without a value holds nullopt, which is distinct
// from an empty string.
struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
};

// What was read from one fragment. problem is "ok" when the elements balance, otherwise it says
// what went wrong.
struct Parsed {
  std::string problem;
  std::vector<Element> elements;
  std::vector<std::string> texts;

  // Compares with each whole text, so a value that markup has split into pieces is not found.
  bool has_text(const std::string& t) const {
    for (const std::string& s : texts)
      if (s == t) return true;
    return false;
  }
  // The values of the attribute on every element of the tag that has it.
  std::vector<std::string> values(const std::string& tag, const std::string& attr) const {
    std::vector<std::string> out;
    for (const Element& e : elements)
      for (const auto& [name, value] : e.attrs)
        if (e.tag == tag && name == attr && value) out.push_back(*value);
    return out;
  }
  bool has_value(const std::string& tag, const std::string& attr, const std::string& v) const {
    for (const std::string& s : values(tag, attr))
      if (s == v) return true;
    return false;
  }
};

// Two digits make one byte, "6162" giving "ab"; a single digit left at the end is ignored.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::vector<Parsed> read_with_python(const std::vector<std::string>& fragments) {
  const std::optional<std::string> output =
      python_peer::run_over_fragments(std::string(TLV_SOURCE_DIR) + "/forms/testdata/html_peer.py", fragments);
  // A failed run gives an empty list, which the caller notices by its size.
  if (!output) return {};
  const std::string& result = *output;
  std::vector<Parsed> out;
  for (std::size_t at = 0; at < result.size();) {
    std::size_t end = result.find('\n', at);
    // The last line may lack its newline.
    if (end == std::string::npos) end = result.size();
    const std::string line = result.substr(at, end - at);
    at = end + 1;
    // "== " opens the next fragment's entry; the E, A and T lines after it fill that entry.
    if (line.rfind("== ", 0) == 0) {
      out.push_back({line.substr(3), {}, {}});
    } else if (out.empty() || (line.rfind("E ", 0) != 0 && line.rfind("A ", 0) != 0 && line.rfind("T ", 0) != 0)) {
      // A line of no known kind, or one before the first "== ", becomes an entry of its own, so
      // the count no longer fits and the message reaches the caller.
      out.push_back({"checker: " + line, {}, {}});
    } else if (line.rfind("E ", 0) == 0) {
      out.back().elements.push_back({line.substr(2), {}});
    } else if (line.rfind("A ", 0) == 0 && !out.back().elements.empty()) {
      // In "A value 6162" the blank after the name is at 7, giving the name "value" and the bytes
      // "ab". A lone "-" stands for no value and can't be mistaken for hex.
      const std::size_t blank = line.find(' ', 2);
      const std::string value = line.substr(blank + 1);
      out.back().elements.back().attrs.emplace_back(line.substr(2, blank - 2),
                                                    value == "-" ? std::nullopt : std::optional(unhex(value)));
    } else if (line.rfind("T ", 0) == 0) {
      out.back().texts.push_back(unhex(line.substr(2)));
    }
  }
  return out;
}

}  // namespace tlv::forms_test
