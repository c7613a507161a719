/*
 * Gives the page base its small helpers: a submit link appended to a text, escaping for JavaScript
 * strings, and pending forms kept in a TempFormStore. The pending form functions look up the
 * logged-in user's id at each call, so a caller passes the store and the key. They hand the
 * store's result codes back unchanged.
 */
#include "page/page_support.h"

#include <cstdio>

#include "cgi/temp_store.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "store/sjis.h"

namespace tlv {

namespace {

}  // namespace

void page_submit_link(const char* name, const char* image, const char* label_key, std::string& out) {
  std::string link;
  // The link is built in a string of its own, so the text already in out is kept whatever the call
  // does with its argument.
  html_submit_link(name, image, label_key, link);
  out += link;
}

std::string page_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned matters: as a negative char, a byte such as 0x82 would be below 0x20 and be
    // escaped.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (sjis_char_length(text, i) == 2) {
      // The trail byte may be 0x5C; the character travels whole. A quote
      // after a stray lead byte is a quote to the browser: it is escaped.
      out += text[i];
      out += text[++i];
    } else if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7F) {
      // An escape is four characters and a terminator, such as \x27 for a quote, so it fits.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int page_new_form_store(Owned<TempFormStore>& out) {
  out = make_owned<TempFormStore>();
  return out ? 0 : kNoMemory;
}

int page_remove_pending_form(TempFormStore& store, const char* key) {
  return store.remove(app_current_user_id_text().c_str(), key);
}

int page_save_pending_form(TempFormStore& store, const FormInput& form, const char* key) {
  return store.save(form, app_current_user_id_text().c_str(), key);
}

int page_load_pending_form(TempFormStore& store, TemplateVars& vars, const std::vector<std::string>& excluded,
                           const char* key) {
  std::vector<std::string> names;
  std::vector<std::string> values;
  // The table of variables has a fixed size, so no more fields are asked for than still fit. A
  // full table is no failure: nothing is loaded and the result is 0.
  int room = kTemplateVarsMax - vars.count();
  if (room <= 0) return 0;
  int rc = store.load_values(app_current_user_id_text().c_str(), names, values, excluded, room, key);
  if (rc != 0) return rc;
  // Restored fields go in as fallbacks, so a posted msg or back cannot hide the value the page
  // sets itself.
  for (std::size_t i = 0; i < names.size(); ++i) vars.add_fallback(std::move(names[i]), std::move(values[i]));
  return 0;
}

}  // namespace tlv
