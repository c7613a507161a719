// The template engine (its trace source name is comCgiConv).
#include "cgi/template.h"

#include <new>

#include "cgi/escape.h"
#include "cgi/response.h"
#include "platform/platform.h"
#include "store/ascii_case.h"
#include "store/field_value.h"
#include "store/trace_log.h"

namespace tlv {
namespace {

// Copies a template from memory to the output line by line, replacing known tags and markers with
// values from the variable table. Render::run() passes each line in range through the installed
// filter, then scan_line() finds tokens and hands them to handlers, which build text but write
// nothing. Bytes between pending_ and pos_ are scanned but unwritten, so a tag that no handler
// changes goes out exactly as it stood. Text areas and selection lists may read further lines
// while their bodies are consumed. Line counter, filter, radio count and display flags live in one
// process-wide EngineState, so they outlast a single render.
constexpr const char* kSourceName = "comCgiConv";

// Shared by successive renders. Of these fields, run() puts only the line number back to its
// start; tpl_reset_state() restores them all.
struct EngineState {
  int line_number = 0;
  bool output_started = false;
  TemplateLineFilter filter;
  std::string radio_group;
  // The 1-based position of the last button seen in radio_group. It carries on into the next
  // render if that begins with the same name.
  int radio_position = 0;
  bool use_images = true;
  bool plain_readonly = false;  // Netscape 4 cannot draw disabled controls
};

EngineState& engine() {
  static EngineState state;
  return state;
}

bool starts_with_ci(std::string_view text, std::size_t pos, std::string_view word) {
  // The bound comes first because substr() throws when pos is past the end; pos equal to the size
  // is allowed and gives an empty text.
  return pos <= text.size() && ascii_starts_with_nocase(text.substr(pos), word);
}

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
  // Written as a sum so that a text shorter than the word ends the loop at once; a subtraction of
  // unsigned sizes would wrap around.
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (starts_with_ci(text, i, word)) return i;
  return std::string_view::npos;
}

std::string escaped(std::string_view text, bool line_breaks) {
  std::string out;
  html_escape(&out, text, line_breaks);
  return out;
}

// The template, read as text (a CR before LF dropped), in lines of at most
// kTemplateLineMax bytes with their LF.
class TemplateReader {
 public:
  // Loads the whole file before any line is handed out. Only a CR directly before an LF goes: CR
  // CR LF becomes CR LF, and a lone CR stays. The text is appended to data_, so a reader is meant
  // for one open().
  int open(const std::string& path) {
    std::string raw;
    if (platform::read_file(path, raw) != platform::Err::None) return kTemplateOpenFailed;
    data_.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) data_ += raw[i];
    return 0;
  }
  bool next(std::string& line) {
    if (pos_ >= data_.size()) return false;
    std::size_t lf = data_.find('\n', pos_);
    std::size_t end = lf == std::string::npos ? data_.size() : lf + 1;
    // A line of 6,000 bytes comes out as pieces of 5,119 and 881. The handlers search one piece at
    // a time, so a tag cut here is not joined again.
    end = std::min(end, pos_ + kTemplateLineMax);
    line.assign(data_, pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

enum class Token { Form, Input, Textarea, Select, Frame, Marker, Callback };

struct TokenText {
  Token token;
  std::string_view text;
};
// The blank that ends the tag texts is part of the match, so "<FORM>" is no token. No entry is the
// beginning of another, so their order does not matter.
constexpr TokenText kTokens[] = {
    {Token::Form, "<FORM "},   {Token::Input, "<INPUT "}, {Token::Textarea, "<TEXTAREA "},
    {Token::Select, "<SELECT "}, {Token::Frame, "<FRAME "}, {Token::Marker, "$"},
    {Token::Callback, "<!--func"},
};

// What a handler did: nothing to substitute (0), a substitution (1), a
// callback to call, or a failure (negative).
struct Outcome {
  int code = 0;
  std::string output;
  // An index into the variable table. When it is 0 or more it takes precedence over code, which
  // the handlers then leave at 0.
  int callback = -1;
};

class Render {
 public:
  Render(TemplateReader& in, TemplateVars& vars, int first_arg, int last_arg,
         const std::vector<int>* mask)
      : in_(in), vars_(vars), first_arg_(first_arg), last_arg_(last_arg), mask_(mask) {}

  // Returns early on a filter result or an engine failure. A callback failure is only kept in
  // result_ and returned once the lines are done.
  int run() {
    EngineState& st = engine();
    int first = first_arg_ < 1 ? 1 : first_arg_;
    st.line_number = 0;
    st.output_started = true;
    while (in_.next(line_)) {
      ++st.line_number;
      if (last_arg_ >= 0 && st.line_number > last_arg_) break;
      if (st.line_number < first) continue;
      // Works on a copy, so the running filter stays alive even if it installs another one.
      if (TemplateLineFilter filter = st.filter) {
        int rc = filter(first_arg_, last_arg_, st.line_number, vars_, line_);
        if (rc != 0) return rc;
      }
      int rc = scan_line();
      if (rc != 0) return rc;
    }
    return result_;
  }

 private:
  bool write(std::string_view s) { return cgi_write(s) == 0; }

  // One line: pending text grows until a token substitutes something.
  int scan_line() {
    pos_ = 0;
    pending_ = 0;
    for (;;) {
      // After a failed callback the page closes the document itself.
      if (result_ != 0 && line_.find("</BODY>") != std::string::npos) return 0;
      std::size_t at = 0;
      const TokenText* tok = find_token(pos_, at);
      if (!tok) return write(std::string_view(line_).substr(pending_)) ? 0 : kTemplateWriteFailed;
      // Text before a selection list goes out before its handler runs. Moving pending_ to the tag
      // keeps that text from being written twice, and keeps the tag itself pending in case it
      // stays unchanged.
      if (tok->token == Token::Select) {
        if (!write(std::string_view(line_).substr(pending_, at - pending_))) return kTemplateWriteFailed;
        pending_ = at;
      }
      pos_ = at;
      Outcome out = handle(tok->token, at);
      // The handler has already moved pos_ past the token, so going round again makes progress,
      // while pending_ stays behind and keeps the tag for later.
      if (out.code == 0 && out.callback < 0) continue;
      // Any failure code of a handler, kTemplateNoValue included, reaches the caller as
      // kTemplateFailed.
      if (out.code != 1 && out.callback < 0) return kTemplateFailed;
      if (tok->token != Token::Select && !write(std::string_view(line_).substr(pending_, at - pending_)))
        return kTemplateWriteFailed;
      int rc = finish(tok->token, out);
      if (rc != 0) return rc;
      // Must follow finish(), which may have loaded another line; pos_ then refers to that new
      // line.
      pending_ = pos_;
    }
  }

  // At least one byte must follow the token's text, so a "$" that is the very last byte of a line
  // is plain text.
  const TokenText* find_token(std::size_t from, std::size_t& at) const {
    for (std::size_t i = from; i < line_.size(); ++i) {
      char c = line_[i];
      if (c != '<' && c != '$') continue;
      for (const TokenText& t : kTokens)
        if (i + t.text.size() < line_.size() && starts_with_ci(line_, i, t.text)) {
          at = i;
          return &t;
        }
    }
    return nullptr;
  }

  // Writes what a substituting handler produced.
  int finish(Token token, Outcome& out) {
    if (out.callback >= 0) {
      // A copy, so the function being called stays valid even if the call makes the table grow and
      // its entries move.
      TemplateCallback cb = vars_.entries[static_cast<std::size_t>(out.callback)].callback;
      int rc = cb();
      // The first failure is kept; later ones do not replace it. Returning 0 lets the rest of the
      // template go out.
      if (rc != 0 && result_ == 0) result_ = rc;
      return 0;
    }
    if (!write(out.output)) return kTemplateWriteFailed;
    if (token == Token::Textarea) return skip_textarea_body();
    if (token == Token::Select) return mark_options();
    return 0;
  }

  Outcome handle(Token token, std::size_t at) {
    switch (token) {
      case Token::Form: return handle_url_tag(at, "ACTION=");
      case Token::Frame: return handle_url_tag(at, "SRC=");
      case Token::Input: return handle_input(at);
      case Token::Textarea: return handle_textarea(at);
      case Token::Select: return handle_select(at);
      case Token::Marker: return handle_marker(at);
      case Token::Callback: return handle_callback(at);
    }
    return Outcome{kTemplateFailed, {}, -1};
  }

  // Without a mask, or for an index beyond its end, the control stays editable. Variables that a
  // filter adds after the mask was built fall under the second case.
  bool read_only(int index) const {
    return mask_ && index >= 0 && static_cast<std::size_t>(index) < mask_->size() &&
           (*mask_)[static_cast<std::size_t>(index)] == 0;
  }

  // The text variable that the tag's NAME names: its index, -1 when the tag
  // stays as it is, or kTemplateFailed.
  int named_variable(std::size_t at, std::string& name) {
    std::size_t apos = 0;
    int found = tpl_find_attribute(line_, at, "NAME=", name, apos, true);
    if (found < 0) return kTemplateFailed;
    if (found == 0) return -1;
    int index = tpl_find_variable(name, vars_);
    if (index < 0 || vars_.entries[static_cast<std::size_t>(index)].is_callback()) return -1;
    return index;
  }

  // The index must come from a successful lookup. The reference holds only until the table is
  // changed.
  const TemplateVar& var(int index) const { return vars_.entries[static_cast<std::size_t>(index)]; }

  std::string value_text(const TemplateVar& v) const { return v.raw ? *v.value : escaped(*v.value, false); }

  // The attribute set to a quoted value, replaced or inserted.
  int set_attribute(std::string_view tag, std::string_view attribute, std::string_view value,
                    std::string& out) {
    std::string text = std::string(attribute) + "\"" + std::string(value) + "\"";
    // The limit covers the attribute's name and both quotes as well: for "VALUE=" that is 8 bytes,
    // which leaves 5,111 for the value after escaping.
    if (text.size() > kAttributeMax) return kTemplateFailed;
    std::string ignored;
    std::size_t apos = 0;
    int found = tpl_find_attribute(tag, 0, attribute, ignored, apos, true);
    if (found < 0) return kTemplateFailed;
    out = tpl_rebuild_tag(tag, 0, tag.size(), attribute,
                          found ? std::optional<std::size_t>(apos) : std::nullopt, text);
    return 0;
  }

  // A flag attribute (CHECKED, SELECTED) kept or added when on, removed
  // when off.
  static std::string set_flag(std::string_view tag, std::string_view attribute, bool on) {
    std::string ignored;
    std::size_t apos = 0;
    int found = tpl_find_attribute(tag, 0, attribute, ignored, apos, true);
    if (found == 1) return on ? std::string(tag) : tpl_rebuild_tag(tag, 0, tag.size(), attribute, apos, "");
    return on ? tpl_rebuild_tag(tag, 0, tag.size(), attribute, std::nullopt, attribute) : std::string(tag);
  }

  static std::string disabled(std::string_view tag) {
    return tpl_rebuild_tag(tag, 0, tag.size(), "disabled", std::nullopt, "disabled");
  }

  // Browsers do not submit disabled controls, so read-only fields send their value through this
  // input. Name and value are inserted as given; the caller must pass text already fit for HTML.
  static std::string hidden_input(std::string_view name, std::string_view value) {
    return "<INPUT type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + std::string(value) + "\">";
  }

  // Gives an empty text when the attribute is missing or its value is too long, so the caller
  // cannot tell these cases from an empty value.
  std::string attribute_of(std::string_view tag, std::string_view attribute, bool blank_ends) {
    std::string value;
    std::size_t apos = 0;
    if (tpl_find_attribute(tag, 0, attribute, value, apos, blank_ends) != 1) value.clear();
    return value;
  }

  // "<FORM " and "<FRAME ": the URL follows the escape flag like every value.
  // The tag at `at` and the text variable its NAME names. True when the
  // handler goes on with index; otherwise `out` is the handler's outcome.
  bool tag_variable(std::size_t at, std::string_view& tag, int& index, Outcome& out) {
    std::size_t end = tpl_tag_end(line_, at);
    tag = std::string_view(line_).substr(at, end - at);
    std::string name;
    index = named_variable(at, name);
    // Set before the value is judged, so that a tag left unchanged is still stepped over.
    pos_ = end;
    if (index == kTemplateFailed || (index >= 0 && !var(index).value)) out = {index == kTemplateFailed ? kTemplateFailed : kTemplateNoValue, {}, -1};
    return index >= 0 && var(index).value;
  }

  Outcome handle_url_tag(std::size_t at, std::string_view attribute) {
    std::string_view tag;
    int index;
    Outcome out;
    if (!tag_variable(at, tag, index, out)) return out;
    out.code = 1;
    if (set_attribute(tag, attribute, value_text(var(index)), out.output) != 0) return {kTemplateFailed, {}, -1};
    return out;
  }

  Outcome handle_input(std::size_t at) {
    EngineState& st = engine();
    std::size_t end = tpl_tag_end(line_, at);
    std::string_view tag = std::string_view(line_).substr(at, end - at);
    pos_ = end;
    // Without images an image button becomes a submit button, looked up
    // nowhere.
    bool image_mode = !st.use_images && line_.find("type=\"image\"", at) != std::string::npos;
    std::string name;
    int index = -1;
    // In image mode index stays -1 and name stays empty, so the code below must not look at the
    // variable on that path.
    if (!image_mode) {
      index = named_variable(at, name);
      if (index == kTemplateFailed) return {kTemplateFailed, {}, -1};
      if (index < 0) return {};
      if (!var(index).value) {
        trace_log("input value is null [%s]\n", kSourceName);
        return {kTemplateNoValue, {}, -1};
      }
    }
    std::string type;
    std::size_t tpos = 0;
    // A tag that names a known variable must have a TYPE, or the render fails; one with an unknown
    // name has already been passed over.
    if (tpl_find_attribute(line_, at, "TYPE=", type, tpos, true) != 1) return {kTemplateFailed, {}, -1};
    bool radio = ascii_equals_nocase(type, "radio");
    // Leaves before the checked state is worked out, which would need the variable that image mode
    // did not look up.
    if ((radio || ascii_equals_nocase(type, "checkbox")) && image_mode) return {};
    Outcome out{1, {}, -1};
    if (radio || ascii_equals_nocase(type, "checkbox")) {
      bool on;
      if (radio) {
        // Buttons are checked by their position in the run of that name.
        if (!ascii_equals_nocase(name, st.radio_group)) {
          // Checked only when a new name starts. Three buttons in a row named "kind" get positions
          // 1, 2 and 3, so a value of 2 checks the second. A button of another group in between
          // starts the count at 1 again.
          if (name.size() > kRadioGroupMax) return {kTemplateFailed, {}, -1};
          st.radio_group = name;
          st.radio_position = 1;
        } else {
          ++st.radio_position;
        }
        on = int_reading(var(index).value->c_str()) == st.radio_position;
      } else {
        on = int_reading(var(index).value->c_str()) == 1;
      }
      // A read-only button or box is drawn as a picture. Only a checked one adds a hidden input,
      // carrying the tag's own VALUE, just as an unchecked control would submit nothing.
      if (read_only(index)) {
        std::string image = radio ? (on ? "radio_on.gif" : "radio_off.gif") : (on ? "checkbox_on.gif" : "checkbox_off.gif");
        out.output = "<IMG src=\"/kivimage/common/" + image + "\" width=\"12\" height=\"12\" border=\"0\">";
        if (on) out.output += hidden_input(name, attribute_of(tag, "VALUE=", true));
      } else {
        out.output = set_flag(tag, "CHECKED", on);
      }
      return out;
    }
    if (image_mode) {
      std::string button = attribute_of(tag, "NAME=", true);
      // The alt text becomes the label and is read without stopping at blanks, so alt="Save all"
      // keeps both words.
      out.output = "<INPUT type=\"submit\" name=\"" + button + "\" value=\"" +
                   escaped(attribute_of(tag, "alt=", false), false) + "\">";
      return out;
    }
    std::string value = value_text(var(index));
    std::string rebuilt;
    if (set_attribute(tag, ascii_equals_nocase(type, "image") ? "SRC=" : "VALUE=", value, rebuilt) != 0)
      return {kTemplateFailed, {}, -1};
    if (read_only(index)) {
      // The hidden value is escaped even for a raw variable, since it stands inside a quoted
      // attribute. The same text replaces the control when plain_readonly is set.
      std::string esc = escaped(*var(index).value, false);
      out.output = hidden_input(var(index).name, esc) + "\n" + (st.plain_readonly ? esc : disabled(rebuilt));
    } else {
      out.output = std::move(rebuilt);
    }
    return out;
  }

  Outcome handle_textarea(std::size_t at) {
    std::string_view tag;
    int index;
    Outcome out;
    if (!tag_variable(at, tag, index, out)) return out;
    const TemplateVar& v = var(index);
    out.code = 1;
    // Tells skip_textarea_body() whether a closing tag is owed. It is set anew for each text area
    // because the plain form below clears it.
    textarea_closes_ = true;
    if (read_only(index)) {
      out.output = hidden_input(v.name, escaped(*v.value, false)) + "\n";
      if (engine().plain_readonly) {
        // Outside a text area a browser does not show line ends, so here they are escaped as line
        // breaks.
        out.output += escaped(*v.value, true);
        textarea_closes_ = false;
        return out;
      }
      out.output += disabled(tag) + "\n" + value_text(v);
      return out;
    }
    // HTML ignores one line end right after the opening tag, so this one is not shown and a value
    // that begins with a line end keeps its own.
    out.output = std::string(tag) + "\n" + value_text(v);
    return out;
  }

  // Skips the template's own text area body up to "</TEXTAREA>".
  int skip_textarea_body() {
    std::size_t cur = pos_;
    for (;;) {
      std::size_t close = find_ci(line_, "</TEXTAREA>", cur);
      std::size_t gt = line_.find('>', cur);
      // The first ">" found must be the last byte of "</TEXTAREA>", 10 bytes after its "<". The
      // old body may run over several lines, but a ">" inside it, or the end of the template
      // before the closing tag, fails the render.
      if (close != std::string::npos && gt == close + 10) {
        if (textarea_closes_ && !write("</TEXTAREA>")) return kTemplateWriteFailed;
        pos_ = close + 11;
        return 0;
      }
      if (gt != std::string::npos) return kTemplateFailed;
      if (!next_consumed_line()) return kTemplateFailed;
      cur = 0;
    }
  }

  // Reads a line that a handler consumes: counted, not filtered.
  bool next_consumed_line() {
    if (!in_.next(line_)) return false;
    ++engine().line_number;
    return true;
  }

  // Leaves the choice, the name and the read-only state in members for mark_options(), which runs
  // after the opening tag is written. With plain_readonly a read-only list gets no tag at all.
  Outcome handle_select(std::size_t at) {
    std::string_view tag;
    int index;
    Outcome out;
    if (!tag_variable(at, tag, index, out)) return out;
    const TemplateVar& v = var(index);
    select_read_only_ = read_only(index);
    select_name_ = v.name;
    out.code = 1;
    if (!select_read_only_) {
      out.output = std::string(tag);
    } else if (!engine().plain_readonly) {
      out.output = disabled(tag);
    }
    select_choice_ = int_reading(v.value->c_str());
    return out;
  }

  // Marks the options of a selection list by their position, up to
  // "</SELECT>"; text and other tags between them pass through.
  int mark_options() {
    bool plain = select_read_only_ && engine().plain_readonly;
    std::string selected_value;
    int number = 0;
    bool in_selected = false;
    std::size_t cur = pos_;
    for (;;) {
      std::size_t option = find_ci(line_, "<OPTION", cur);
      std::size_t close = find_ci(line_, "</SELECT>", cur);
      // npos is the largest value, so the minimum picks whichever tag is present; with neither,
      // the rest of the line is taken.
      std::size_t stop = std::min(option, close);
      std::string_view text = std::string_view(line_).substr(cur, stop == std::string::npos ? std::string::npos : stop - cur);
      if (!plain || in_selected) {
        std::string_view shown = text;
        // Cuts at the first "<", which keeps a closing "</OPTION>" out of the plain text.
        if (plain) shown = shown.substr(0, shown.find('<'));
        if (!write(shown)) return kTemplateWriteFailed;
      }
      if (option != std::string::npos && option < close) {
        in_selected = false;
        std::size_t end = tpl_tag_end(line_, option);
        std::string_view tag = std::string_view(line_).substr(option, end - option);
        // Options count from 1 across all lines of the list: a choice of 2 marks the second, and 0
        // marks none.
        bool on = ++number == select_choice_;
        if (on) {
          selected_value = attribute_of(tag, "VALUE=", true);
          in_selected = true;
        }
        if (!plain && !write(set_flag(tag, "SELECTED", on))) return kTemplateWriteFailed;
        cur = end;
        continue;
      }
      if (close != std::string::npos) {
        if (!plain && !write("</SELECT>")) return kTemplateWriteFailed;
        // The list's value is sent even when no option matched; it is then empty.
        if (select_read_only_ && !write(hidden_input(select_name_, selected_value))) return kTemplateWriteFailed;
        pos_ = close + 9;
        return 0;
      }
      if (!next_consumed_line()) return kTemplateFailed;
      cur = 0;
    }
  }

  // "$name$": the variable's text, escaped with links and line breaks.
  Outcome handle_marker(std::size_t at) {
    std::size_t close = line_.find('$', at + 1);
    if (close == std::string::npos) {
      // An unpaired "$" gives up the rest of the line, so tags after it on that line pass through
      // unchanged.
      pos_ = line_.size();
      return {};
    }
    // Both signs are used up even when the name is unknown. In "$5, $n$" the first pair is "$5,
    // $", and the n after it is not looked up.
    pos_ = close + 1;
    int index = tpl_find_variable(std::string_view(line_).substr(at + 1, close - at - 1), vars_);
    if (index < 0) return {};
    const TemplateVar& v = var(index);
    if (v.is_callback()) return {0, {}, index};
    if (!v.value) return {kTemplateNoValue, {}, -1};
    Outcome out{1, {}, -1};
    if (v.raw) {
      out.output = *v.value;
    } else {
      html_escape_autolink(&out.output, *v.value, true);
    }
    return out;
  }

  // "<!--funcname-->": the page's callback; other comments stay.
  Outcome handle_callback(std::size_t at) {
    std::size_t close = line_.find("-->", at + 4);
    if (close == std::string::npos) return {kTemplateFailed, {}, -1};
    pos_ = close + 3;
    int index = tpl_find_variable(std::string_view(line_).substr(at + 4, close - at - 4), vars_);
    if (index < 0 || !var(index).is_callback()) return {};
    return {0, {}, index};
  }

  TemplateReader& in_;
  TemplateVars& vars_;
  int first_arg_;
  int last_arg_;
  const std::vector<int>* mask_;
  std::string line_;
  // The next byte to scan. It never lies before pending_, the first byte not yet written.
  std::size_t pos_ = 0;
  std::size_t pending_ = 0;
  int result_ = 0;
  bool textarea_closes_ = true;
  bool select_read_only_ = false;
  std::string select_name_;
  int select_choice_ = 0;
};

}  // namespace

int tpl_render(const std::string& path, TemplateVars& vars, int first_line, int last_line,
               const std::vector<int>* readonly_mask) {
  try {
    TemplateReader reader;
    if (reader.open(path) != 0) return kTemplateOpenFailed;
    // Asked only when a mask is given, since the flag matters to read-only controls alone.
    if (readonly_mask && http_is_netscape4()) engine().plain_readonly = true;
    Render render(reader, vars, first_line, last_line, readonly_mask);
    return render.run();
  } catch (const std::bad_alloc&) {
    // What was written before memory ran out stays in the output.
    return kTemplateNoMemory;
  }
}

void tpl_set_line_filter(TemplateLineFilter filter) { engine().filter = std::move(filter); }

// Hands back the previous filter so that a caller can install its own for a while and restore the
// old one afterwards.
TemplateLineFilter tpl_swap_line_filter(TemplateLineFilter filter) {
  TemplateLineFilter old = std::move(engine().filter);
  engine().filter = std::move(filter);
  return old;
}

int tpl_line_number() { return engine().line_number; }
// Holds until the next render, which starts counting from 0.
void tpl_set_line_number(int n) { engine().line_number = n; }
bool tpl_output_started() { return engine().output_started; }
void tpl_set_use_images(bool on) { engine().use_images = on; }

// An ordinary entry ends the search at once, while a fallback is only remembered. With a fallback
// "title" at 0 and an ordinary one at 3, the result is 3.
int tpl_find_variable(std::string_view name, const TemplateVars& vars) {
  int fallback = -1;
  for (std::size_t i = 0; i < vars.entries.size(); ++i) {
    if (!ascii_equals_nocase(vars.entries[i].name, name)) continue;
    if (!vars.entries[i].fallback) return static_cast<int>(i);
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  return fallback;
}

void tpl_reset_state() { engine() = EngineState{}; }

std::size_t tpl_tag_end(std::string_view text, std::size_t pos) {
  std::size_t gt = text.find('>', pos);
  // Without a ">" the end of the text is returned, so the result can always bound a substr().
  return gt == std::string_view::npos ? text.size() : gt + 1;
}

int tpl_find_attribute(std::string_view text, std::size_t pos, std::string_view attribute,
                       std::string& value, std::size_t& attr_pos, bool blank_ends) {
  std::size_t i = pos;
  for (; i < text.size(); ++i) {
    // In VALUE="name=x" NAME="n", the "name=" just after the quote belongs to the value, so the
    // search goes on to the real NAME.
    bool inside_value = (i >= 1 && text[i - 1] == '=') || (i >= 2 && text[i - 1] == '"' && text[i - 2] == '=');
    if (!inside_value && i + attribute.size() < text.size() && starts_with_ci(text, i, attribute)) break;
    if (text[i] == '>') {
      attr_pos = i;
      return 0;
    }
  }
  if (i >= text.size()) {
    attr_pos = text.size();
    return 0;
  }
  attr_pos = i;
  std::size_t v = i + attribute.size();
  // With blank_ends a blank ends even a quoted value: VALUE="a b" gives "a".
  if (v < text.size() && text[v] == '"') ++v;
  std::size_t e = v;
  while (e < text.size() && text[e] != '"' && text[e] != '>' && !(blank_ends && text[e] == ' ')) ++e;
  // On this failure attr_pos is already set, but value keeps what it held before.
  if (e - v > kAttributeMax) return kTemplateFailed;
  value.assign(text.substr(v, e - v));
  return 1;
}

// attr_pos counts from the start of text, not of the tag. An empty new_text removes the attribute;
// without attr_pos, "<OPTION>" with "SELECTED" becomes "<OPTION SELECTED>".
std::string tpl_rebuild_tag(std::string_view text, std::size_t tag_start, std::size_t tag_end,
                            std::string_view attribute, std::optional<std::size_t> attr_pos,
                            std::string_view new_text) {
  std::string_view tag = text.substr(tag_start, tag_end - tag_start);
  std::string out;
  if (attr_pos) {
    // The old value runs to its closing quote when quoted, else to a blank
    // or the tag's end.
    std::size_t a = *attr_pos - tag_start;
    std::size_t v = a + attribute.size();
    std::size_t e;
    if (v < tag.size() && tag[v] == '"') {
      e = tag.find('"', v + 1);
      e = e == std::string_view::npos ? tag.size() : e + 1;
    } else {
      e = v;
      while (e < tag.size() && tag[e] != ' ' && tag[e] != '>') ++e;
    }
    out.append(tag.substr(0, a));
    out.append(new_text);
    out.append(tag.substr(e));
    return out;
  }
  std::string_view head = tag;
  // The ">" comes off so that the new text lands inside the tag; a tag cut off without one gains
  // it below.
  if (!head.empty() && head.back() == '>') head.remove_suffix(1);
  out.append(head);
  out += ' ';
  out.append(new_text);
  out += '>';
  return out;
}

}  // namespace tlv
