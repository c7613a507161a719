// The template engine: copies an HTML template to the page line by line,
// filling forms, frames, inputs, text areas, selection lists, "$name$"
// markers and "<!--func...-->" callbacks from a table of variables. Every
// line first goes through the installed line filter (the page chrome).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/codes.h"

namespace tlv {

// A callback writes its own HTML (cgi_printf); a non-zero result is its
// failure, which becomes the render's result while the render goes on.
using TemplateCallback = std::function<int()>;

// One variable. A callback entry is never text, and a text entry is never
// called, whatever its name (a request field named "func..." stays text).
struct TemplateVar {
  std::string name;                  // compared without regard to ASCII case
  std::optional<std::string> value;  // none: a tag that needs it fails the render
  bool raw = false;                  // inserted unchanged; else HTML-escaped
  TemplateCallback callback;
  // Found only when no other entry has the name: values restored from a
  // request never shadow the page's own, whenever the page adds them.
  bool fallback = false;

  bool is_callback() const { return static_cast<bool>(callback); }
};

// The page's table; the first entry of a name wins, a fallback entry only
// when no other has the name.
inline constexpr int kTemplateVarsMax = 512;
struct TemplateVars {
  std::vector<TemplateVar> entries;

  int count() const { return static_cast<int>(entries.size()); }
  void add(std::string name, std::optional<std::string> value, bool raw) {
    entries.push_back(TemplateVar{std::move(name), std::move(value), raw, {}});
  }
  void add_callback(std::string name, TemplateCallback callback) {
    entries.push_back(TemplateVar{std::move(name), std::nullopt, false, std::move(callback)});
  }
  void add_fallback(std::string name, std::string value) {
    entries.push_back(TemplateVar{std::move(name), std::move(value), false, {}, true});
  }
};

// Limits that templates see: a line of at most 5,119 bytes (a longer line
// is read in pieces, each counted as a line), an attribute value of at most
// 5,119 bytes, a radio group name of at most 63 bytes.
inline constexpr std::size_t kTemplateLineMax = 5119;
inline constexpr std::size_t kAttributeMax = 5119;
inline constexpr std::size_t kRadioGroupMax = 63;

// Sees every template line before the engine: (first line and last line as
// the render was given, the current line number, the table, which it may
// extend, and the line, which it may rewrite or empty). Non-zero ends the
// render with that result.
using TemplateLineFilter =
    std::function<int(int first_line, int last_line, int line_number, TemplateVars& vars, std::string& line)>;

// The first and last line of a whole template's render; line filters add
// a page's head lines and end variables only to such a render.
inline constexpr int kWholeTemplate = -1;

// Renders lines first_line (below 1: 1) to last_line (negative: the end) of
// the template. readonly_mask, when given, holds one int per variable; 0
// draws that variable's controls read-only. Result: 0; the first failure of
// a callback; a line filter's non-zero result; kTemplateOpenFailed,
// kTemplateWriteFailed, kTemplateNoMemory or kTemplateFailed (template
// syntax or handler failure).
int tpl_render(const std::string& path, TemplateVars& vars, int first_line, int last_line,
               const std::vector<int>* readonly_mask = nullptr);

void tpl_set_line_filter(TemplateLineFilter filter);
TemplateLineFilter tpl_swap_line_filter(TemplateLineFilter filter);
int tpl_line_number();
void tpl_set_line_number(int n);
// Whether a template has been opened in this process (the HTML head is out).
bool tpl_output_started();
void tpl_set_use_images(bool on);
// Index of the first variable named name (any case), a fallback entry only
// when no other has the name, or -1.
int tpl_find_variable(std::string_view name, const TemplateVars& vars);

// Clears the engine's process-wide state (filter, counters, radio group,
// flags) as at process start; for tests.
void tpl_reset_state();

// Tag helpers.
// The position just after the first ">" at or after pos, or the end.
std::size_t tpl_tag_end(std::string_view text, std::size_t pos);
// Finds the attribute (e.g. "NAME=", any case, with text after it) from pos,
// stopping at the first ">"; a match right after "=" or "=\"" lies in
// another value and is skipped. Found: attr_pos is set, one quote after the
// attribute is skipped and the value copied up to a quote, ">", the end or,
// with blank_ends, a blank: 1. Not found: attr_pos is where the scan
// stopped: 0. A value over kAttributeMax bytes: kTemplateFailed.
int tpl_find_attribute(std::string_view text, std::size_t pos, std::string_view attribute,
                       std::string& value, std::size_t& attr_pos, bool blank_ends);
// The tag text[tag_start, tag_end) with the attribute at attr_pos and its
// old value (quotes included) replaced by new_text; without attr_pos the tag
// without its final ">", a blank, new_text and ">".
std::string tpl_rebuild_tag(std::string_view text, std::size_t tag_start, std::size_t tag_end,
                            std::string_view attribute, std::optional<std::size_t> attr_pos,
                            std::string_view new_text);

}  // namespace tlv
