// Small helpers of the page base: buttons appended to a text, JavaScript
// strings, and the pending form kept for the logged-in user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_input.h"
#include "cgi/template.h"
#include "page/codes.h"
#include "records/app_config.h"

namespace tlv {

class TempFormStore;
class UserRecord;

// Appends a text link or image button that submits the page's form with
// name set.
void page_submit_link(const char* name, const char* image, const char* label_key, std::string& out);

// The text as the inside of a JavaScript string in single or double quotes.
std::string page_js_string(std::string_view text);

// The pending form operations of the temporary form store for the
// logged-in user.
int page_new_form_store(Owned<TempFormStore>& out);
int page_remove_pending_form(TempFormStore& store, const char* key);
int page_save_pending_form(TempFormStore& store, const FormInput& form, const char* key);
int page_load_pending_form(TempFormStore& store, TemplateVars& vars, const std::vector<std::string>& excluded,
                           const char* key);

}  // namespace tlv
