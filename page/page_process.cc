// The standard command processing of every page.
#include "page/page_process.h"

#include <string_view>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "cgi/response.h"
#include "memo/whereabouts.h"
#include "page/header_search.h"
#include "page/module_table.h"
#include "page/page.h"
#include "page/startup.h"
#include "page/widgets.h"
#include "records/module_list.h"
#include "records/tag.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/ascii_case.h"
#include "store/data_store.h"

namespace tlv {

namespace {

// A sub-window button is recognised by the start of its field name, so an ending such as ".x" or a
// link id does not matter. The state must stay between 1 and 9: 0 stands for no button, and
// subwindow_state stores the state as a single digit.
struct SubwindowButton {
  const char* word;
  int state;
};

constexpr SubwindowButton kSubwindowButtons[] = {
    {"s_helpdisp", 3}, {"s_subwinhide", 2}, {"s_subwindisp", 1}, {"s_subwinlinkdisp", 4}};

// The buttons that end the scan. A sub-window button counts only with a value.
enum class Stop { kNo, kYes, kSkip };

// Tests one field for a name that ends the scan. kYes stops the loop with the field recorded in
// found, kSkip passes over the field without offering it to the later scans, and kNo hands it on
// to them.
Stop scan_stopping_field(std::string_view name, std::string_view value, int index, StandardFields& found) {
  for (const SubwindowButton& b : kSubwindowButtons) {
    if (!ascii_starts_with_nocase(name, b.word)) continue;
    // An empty button field does not count as pressed, and the scan goes on to the fields behind
    // it.
    if (value.empty()) return Stop::kSkip;
    found.subwindow_state = b.state;
    // The position is kept because record_link_pane reads the field's name again for the link id
    // behind the word. The form's names must not be reordered before then.
    found.subwindow_field = index;
    return Stop::kYes;
  }
  // The comma sets the flag first and then returns kYes. The header's "s_hsearch" names do not
  // match here, since they differ at the third character.
  if (ascii_starts_with_nocase(name, "s_search")) return found.list_search = true, Stop::kYes;
  // The place has to stand before the hmemomod button in the request, because that button ends the
  // scan and later fields are not read.
  if (name == "hplace") {
    found.place_found = true;
    found.place.assign(value);
    return Stop::kSkip;
  }
  if (ascii_starts_with_nocase(name, "hmemomod")) return found.memo_change = true, Stop::kYes;
  if (ascii_starts_with_nocase(name, "sw_s_search")) return found.sw_search = true, Stop::kYes;
  if (ascii_starts_with_nocase(name, "sw_s_alldisp")) return found.sw_alldisp = true, Stop::kYes;
  return Stop::kNo;
}

// The header's search, confirmation and module menu fields: the first name
// that matches is taken.
void scan_chain_field(std::string_view name, std::string_view value, StandardFields& found) {
  // The header search names are compared whole, so "s_hsearchother" passes the "s_hsearch" test
  // and reaches its own prefix test further down. When a name occurs twice, the later value
  // replaces the earlier one.
  if (ascii_equals_nocase(name, "s_hsearch.x")) {
    found.hsearch_x_found = true;
    found.hsearch_x.assign(value);
  } else if (ascii_equals_nocase(name, "s_hsearch.y")) {
    found.hsearch_y_found = true;
    found.hsearch_y.assign(value);
  } else if (ascii_equals_nocase(name, "s_hsearch")) {
    found.hsearch_found = true;
  } else if (ascii_equals_nocase(name, "hsearch")) {
    found.keywords_found = true;
    found.keywords.assign(value);
  } else if (ascii_equals_nocase(name, "hmodule")) {
    found.module_found = true;
    found.module.assign(value);
  } else if (ascii_starts_with_nocase(name, "s_hsearchother")) {
    found.search_other = true;
  } else if (ascii_equals_nocase(name, "confirm")) {
    found.confirm = true;
  } else if (ascii_starts_with_nocase(name, "s_hmenuchg")) {
    found.menu_change = true;
  } else if (ascii_equals_nocase(name, "hmenusel")) {
    found.menu_choice_found = true;
    found.menu_choice.assign(value);
  } else if (ascii_equals_nocase(name, "h_hmenuchg")) {
    // Only the value matters for this field: choose_standard_command takes it as a menu change
    // when it is not empty. h_changeadmin works the same way for the admin menu.
    found.menu_change_script.assign(value);
  }
}

void scan_admin_field(std::string_view name, std::string_view value, StandardFields& found) {
  if (ascii_starts_with_nocase(name, "s_setmenu")) {
    found.admin_menu_button = true;
  } else if (ascii_equals_nocase(name, "hadminmenu")) {
    found.admin_choice_found = true;
    found.admin_choice.assign(value);
  } else if (ascii_equals_nocase(name, "h_changeadmin")) {
    found.admin_change_script.assign(value);
  }
}

}  // namespace

// Field order decides what is found. With "confirm" before "s_search" both flags are set and the
// confirmation wins later; with "s_search" first the loop ends before "confirm" is seen and the
// list search runs.
StandardFields scan_standard_fields(const FormInput& request, bool admin_menu) {
  StandardFields found;
  for (int i = 0; i < request.count(); ++i) {
    const std::string_view name = request.names[i];
    const std::string_view value =
        i < static_cast<int>(request.values.size()) ? std::string_view(request.values[i]) : std::string_view();
    const Stop stop = scan_stopping_field(name, value, i, found);
    if (stop == Stop::kYes) break;
    if (stop == Stop::kSkip) continue;
    // The tag buttons do not end the scan, so an hmemomod field behind them is still recorded;
    // choose_standard_command then prefers the tag window.
    if (ascii_starts_with_nocase(name, "s_htagpopup")) {
      if (!value.empty()) found.tag_popup = true;
    } else if (ascii_starts_with_nocase(name, "s_htagpopdown")) {
      if (!value.empty()) found.tag_popdown = true;
    }
    scan_chain_field(name, value, found);
    if (admin_menu) scan_admin_field(name, value, found);
  }
  return found;
}

// Turns the flags into one command by fixed precedence, since one request can set several of them.
// The order of the tests is the rule: moving one changes which button wins.
StandardCommand choose_standard_command(const StandardFields& f) {
  const bool admin_menu = f.admin_menu_button || !f.admin_change_script.empty();
  const bool module_menu = f.menu_change || !f.menu_change_script.empty();
  // A confirmation gives way to a menu change in the same request, but it goes before the
  // sub-window, tag, search and whereabouts commands.
  if (f.confirm && !admin_menu && !module_menu) return StandardCommand::kConfirmed;
  if (f.subwindow_state != 0) return StandardCommand::kSubwindow;
  if (f.memo_change) {
    if (f.tag_popup) return StandardCommand::kTagWindowOpen;
    if (f.tag_popdown) return StandardCommand::kTagWindowClose;
    return StandardCommand::kWhereabouts;
  }
  if (f.tag_popup) return StandardCommand::kTagWindowOpen;
  if (f.tag_popdown) return StandardCommand::kTagWindowClose;
  if (f.list_search) return StandardCommand::kListSearch;
  if (admin_menu) return StandardCommand::kAdminMenu;
  if (module_menu) return StandardCommand::kModuleMenu;
  // Any trace of the header button is enough here; header_search decides whether something was
  // really asked for.
  if (f.hsearch_x_found || f.hsearch_y_found || f.hsearch_found) return StandardCommand::kHeaderSearch;
  if (f.search_other) return StandardCommand::kOutsideSearch;
  return StandardCommand::kPageCommands;
}

namespace {

// The commands that save the user's records or pending forms. The admin
// and module menus and the outside search only choose where to go next.
bool changes_data(StandardCommand command) {
  switch (command) {
    case StandardCommand::kSubwindow:
    case StandardCommand::kTagWindowOpen:
    case StandardCommand::kTagWindowClose:
    case StandardCommand::kWhereabouts:
    case StandardCommand::kListSearch:
    case StandardCommand::kHeaderSearch:
      return true;
    case StandardCommand::kConfirmed:     // the page commands decide, below
    case StandardCommand::kPageCommands:
    case StandardCommand::kAdminMenu:
    case StandardCommand::kModuleMenu:
    case StandardCommand::kOutsideSearch:
      return false;
  }
  // A value that matches no case counts as a change, so the request source is checked rather than
  // skipped.
  return true;
}

// One run of Page::process over one request.
class ProcessRun {
 public:
  // The fields are scanned once, before any command touches the form, so later edits to form_ do
  // not alter the chosen command.
  ProcessRun(Page& page, FormInput& form, std::string& extra)
      : page_(page), form_(form), extra_(extra), found_(scan_standard_fields(form, page.admin_menu)) {}

  int run() {
    const StandardCommand command = choose_standard_command(found_);
    // A page of another site can post the user's cookie along, and so can a
    // page that hides where it came from: neither changes anything.
    if (changes_data(command)) {
      if (int rc = page_change_refusal(); rc != 0) return show_message(rc);
    }
    switch (command) {
      case StandardCommand::kConfirmed:
        // Set before the page's commands run, so that they can tell a confirmed request from a
        // first one.
        page_.confirmed = true;
        return page_commands();
      case StandardCommand::kSubwindow:
        return subwindow_state();
      case StandardCommand::kTagWindowOpen:
        return tag_window(true);
      case StandardCommand::kTagWindowClose:
        return tag_window(false);
      case StandardCommand::kWhereabouts:
        return whereabouts_change();
      case StandardCommand::kListSearch:
        return list_search();
      case StandardCommand::kAdminMenu:
        return admin_menu();
      case StandardCommand::kModuleMenu:
        return module_menu();
      case StandardCommand::kHeaderSearch:
        return header_search();
      case StandardCommand::kOutsideSearch:
        return outside_search();
      case StandardCommand::kPageCommands:
        break;
    }
    return page_commands();
  }

 private:
  // A failure shown on the page's message page; the caller's redirect to
  // "lc" then finds no target.
  int show_message(int code) {
    // The code must be set before display, which picks the message page by its negative value.
    page_.message_code = code;
    page_.display(form_);
    return 0;
  }

  // The page again, with its pending form.
  int show_again() {
    // Saves the form first, then builds the query that leads back to it. An extra of "row=20" ends
    // as "row=20&tmpm=", an empty one as "tmpm=". The result 1 sends the caller to "lcs".
    if (int rc = page_.keep_pending_form(form_, nullptr); rc != 0) return show_message(rc);
    if (int rc = page_.add_page_state(form_, extra_); rc != 0) return show_message(rc);
    if (!extra_.empty()) extra_ += '&';
    extra_ += "tmpm=";
    return 1;
  }

  // Every save below belongs to a logged-in user: a guest's request must
  // never write the system's records.
  int logged_in_user(UserRecord*& user) {
    // A user record with an empty id is treated as a guest, so no caller goes on to save under an
    // empty id.
    int rc = page_.current_user(&user);
    if (rc == 0 && (user == nullptr || *user->id_text() == '\0')) rc = kNotLoggedIn;
    return rc;
  }

  // Removes the old list position from "lc", as it belongs to the list before the search. A page
  // with an empty paging_key has nothing to remove.
  void drop_paging_parameter() {
    if (!page_.paging_key.empty()) str_remove_query_param(form_, "lc", page_.paging_key);
  }

  int subwindow_state() {
    UserRecord* user = nullptr;
    if (int rc = logged_in_user(user); rc != 0) return show_message(rc);
    const int module = chrome_current_module_number();
    ModuleEntry entry;
    // State 3 becomes the text "3". The sum gives a digit only for 0 to 9.
    const char digit[2] = {static_cast<char>('0' + found_.subwindow_state), '\0'};
    int rc = entry.set_owner(user->id_text());
    if (rc == 0) rc = entry.set_subwindow(digit);
    if (rc == 0) rc = entry.set_id(module);
    if (rc == 0) {
      DataStore store;
      rc = store.save_single(entry);
    }
    if (rc != 0) return show_message(rc);
    // The link pane is recorded only once the module's entry has been saved.
    if (found_.subwindow_state == 4) {
      if (int code = record_link_pane(*user, module); code != 0) return show_message(code);
    }
    return show_again();
  }

  // The link pane's button arrives as an image button; its name keeps only
  // what stands before the first ".". A link id after the word names the
  // link whose pane opens; without one the pane belongs to the module's page.
  int record_link_pane(const UserRecord& user, int module) {
    static constexpr std::string_view kWord = "s_subwinlinkdisp";
    // This is a reference into the form, so the shortened name is also what show_again keeps.
    // "s_subwinlinkdisp12.x" becomes "s_subwinlinkdisp12", and the text behind the word, "12", is
    // the link id.
    std::string& name = form_.names[found_.subwindow_field];
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    if (name.size() > kWord.size()) {
      return app_update_subwindow_links(&user, "sopen", name.c_str() + kWord.size(), true);
    }
    app_update_subwindow_links(&user, "bpage", std::to_string(module).c_str(), true);
    return 0;
  }

  int tag_window(bool open) {
    UserRecord* user = nullptr;
    if (int rc = logged_in_user(user); rc != 0) return show_message(rc);
    UserPreferences* prefs = app_personal_setting();
    // Without preferences there is nothing to switch, and the page is simply shown again.
    if (prefs == nullptr) return show_again();
    // The user's own file, whatever record the preferences were read from.
    int rc = prefs->owner().compare(user->id_text()) == 0 ? 0 : prefs->setting_set_user_id(user->id_text());
    if (rc == 0) rc = prefs->tagtarget().set(open ? "1" : "0");
    if (rc == 0) {
      DataStore store;
      rc = store.save_single(*prefs);
    }
    if (rc != 0) return show_message(rc);
    // Closing the window also discards the user's temporary tag record. The removal is committed
    // only when it succeeded.
    if (!open) {
      TempTagRecord tag;
      if (int code = tag.record_set_user_id(user->id_text()); code != 0) return code;
      DataStore store;
      int removed = store.remove_file(tag);
      removed = removed == 0 ? store.commit_all() : removed;
      if (removed != 0) return show_message(removed);
    }
    return show_again();
  }

  int whereabouts_change() {
    UserRecord* user = nullptr;
    if (int rc = logged_in_user(user); rc != 0) return show_message(rc);
    WhereaboutsRecord stored;
    int rc = stored.set_user_id(user->id_text());
    // The qualified name calls the base class's load even if the record's class overrides it.
    // kMissing is no failure: a user without stored whereabouts goes on with the record as it
    // stands, and the save below writes it.
    if (rc == 0) rc = stored.DataObject::load();
    if (rc != 0 && rc != kMissing) return show_message(rc);
    // With wmode 1 the header offers no selector; the same place is no change.
    if (field_text_is_1(stored.wmode) || stored.where.compare(found_.place.c_str()) == 0) return show_again();
    // Only the place changes: subject, dates, contact and memo stay.
    rc = stored.set_field("where", found_.place.c_str());
    if (rc == 0) rc = stored.set_field("wmode", "2");
    if (rc == 0) rc = stored.save(user->id_text());
    if (rc != 0) return show_message(rc);
    return show_again();
  }

  // The form is kept under search_key, the query is added to extra_, and the paging position is
  // dropped from "lc", where the result 0 continues. A failure of before_search goes to the caller
  // instead of the message page.
  int list_search() {
    if (int rc = page_.before_search(form_); rc != 0) return rc;
    if (int rc = page_.keep_pending_form(form_, page_.search_key.c_str()); rc != 0) return show_message(rc);
    if (int rc = page_.search_query(form_, extra_); rc != 0) return show_message(rc);
    drop_paging_parameter();
    return 0;
  }

  int admin_menu() {
    // The button without its choice field changes nothing, and the caller continues at the
    // unchanged "lc".
    if (!found_.admin_choice_found) return 0;
    if (int rc = params_append("lc", found_.admin_choice, &form_, false); rc != 0) return show_message(rc);
    return 0;
  }

  int module_menu() {
    if (!found_.menu_choice_found) return 0;
    if (int rc = html_return_link(&form_, found_.menu_choice); rc != 0) return show_message(rc);
    return 0;
  }

  // After a redirect written here the caller must not write another.
  void blank_return_links() {
    params_set("lc", "", &form_, false);
    params_set("lcs", "", &form_, false);
  }

  int header_search() {
    // Coordinates of 0 and 0 with neither module nor keywords are no search, even though the
    // button's fields were sent; a click at 12 and 7 is one without any keywords.
    const bool asked = int_reading(found_.hsearch_x.c_str()) != 0 || int_reading(found_.hsearch_y.c_str()) != 0 ||
                       !found_.module.empty() || !found_.keywords.empty();
    if (!asked) return show_again();
    std::string engine_url;
    bool engine = false;
    // The module number may stand for an outside search engine. In that case the redirect is
    // written here and no form is kept.
    search_engine_lookup(int_reading(found_.module.c_str()), engine_url, engine);
    if (engine) {
      std::string url;
      if (int rc = search_engine_url(engine_url, found_.keywords, url); rc != 0) return rc;
      http_print_redirect(url);
      blank_return_links();
      return 0;
    }
    // search_all_dispatch gets a form of its own, and that form, not the request's, is kept under
    // search_key.
    FormInput handover;
    int rc = search_all_dispatch(handover, &form_, found_.module.c_str(), found_.keywords.c_str(), extra_,
                                 page_.search_key);
    if (rc == 0) rc = page_.keep_pending_form(handover, page_.search_key.c_str());
    if (rc != 0) return show_message(rc);
    return 0;
  }

  int outside_search() {
    // Only a missing keywords field is refused; one that is present but empty goes on to the
    // search address.
    if (!found_.keywords_found) return kNoSearchKeywords;
    std::string url;
    if (int rc = search_other_url(found_.keywords, url); rc != 0) return rc;
    http_print_redirect(url);
    blank_return_links();
    return 0;
  }

  // The handler, if there is one, goes first, and the page's own commands run only when it answers
  // 0. Every path that obtained a handler must release it exactly once, also when the request is
  // refused.
  int page_commands() {
    CommandHandler* handler = page_.command_handler();
    // The request source matters whenever a handler exists; without one, a page whose own commands
    // only read can clear own_commands_change_data to skip the check.
    if (handler != nullptr || page_.own_commands_change_data) {
      if (int rc = page_change_refusal(); rc != 0) {
        if (handler != nullptr) page_.release_command_handler(handler);
        return show_message(rc);
      }
    }
    if (handler != nullptr) {
      const int rc = handler->process(form_, extra_);
      page_.release_command_handler(handler);
      if (rc < 0) return show_message(rc);
      if (rc > 0) return show_again();
      // These two buttons are acted on here only after a handler left the request unhandled. An
      // extra of "a=1" becomes "a=1&s_search=1"; an "&" already at the end is not doubled.
      if (found_.sw_search || found_.sw_alldisp) {
        if (!extra_.empty() && extra_.back() != '&') extra_ += '&';
        extra_ += "s_search=1";
        drop_paging_parameter();
        return 0;
      }
    }
    const int rc = page_.process_own_commands(form_, extra_);
    if (rc < 0) {
      // Must be set before show_message, so that the message page can use the query built so far.
      // The pointer refers to the caller's string and is good only while that string lives.
      page_.message_query = &extra_;
      return show_message(rc);
    }
    // Reached only when the page's commands did not fail. Their own result, not that of the
    // refresh, goes back to the caller.
    if (page_.refresh_subwindow_after) page_.refresh_subwindow();
    return rc;
  }

  Page& page_;
  FormInput& form_;
  std::string& extra_;
  // The constructor fills this from its arguments, and it stays constant for the whole run, so
  // every command works from the same reading of the request.
  const StandardFields found_;
};

}  // namespace

// The run object lives only for this call and holds references to the page, the form and the
// query, so results reach the caller through those and the returned code.
int Page::process(FormInput& form, std::string& extra_query) { return ProcessRun(*this, form, extra_query).run(); }

}  // namespace tlv
