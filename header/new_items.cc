#include "header/new_items.h"

#include <cstdio>

#include "cgi/escape.h"
#include "mail/mail_account.h"
#include "memo/forum.h"
#include "memo/forum_unread.h"
#include "page/widgets.h"
#include "records/app_config.h"
#include "records/mail_setting.h"
#include "records/module_list.h"
#include "records/step_menu.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "todo/todo_list.h"
#include "todo/todo_record.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {

int UnreadList::path(std::string& out) const {
  if (owner_.is_empty()) return kNoOwner;
  return no_throw([&] {
    const std::string user = numeric_path_ ? std::to_string(owner_.as_int()) : std::string(owner_.c_str());
    out = "user/" + user + "/" + data_dir() + "/1/" + (numeric_path_ ? "noread" : "count");
    return 0;
  });
}

int UnreadList::load_for_user(const char* user_id) {
  if (int rc = owner_.set(user_id); rc != 0) return rc;
  DataStore store;
  return store.load_first(*this);
}

namespace {

int unread_count(UnreadList& list, const char* user_id) {
  if (user_id == nullptr || *user_id == '\0') return kMissingArgument;
  list.set_numeric_path(true);
  const int rc = list.load_for_user(user_id);
  if (rc == kMissing) return 0;
  return rc == 0 ? list.count() : rc;
}

std::string current_user_id() {
  const int id = app_current_user_id();
  return id == 0 ? std::string() : std::to_string(id);
}

void zero_counts(const IndicatorPlaces& out) {
  if (out.count) *out.count = 0;
  if (out.second_count) *out.second_count = 0;
}

bool hidden_by_user(int module) {
  UserPreferences* prefs = app_personal_setting();
  return prefs != nullptr && !prefs->hideicon().not_contains(module);
}

// The visibility steps every indicator starts with; false ends it.
bool indicator_visible(int module, const IndicatorPlaces& out) {
  bool show = false;
  chrome_module_entry(module, &show, out.program, out.command, out.name);
  if (out.show == nullptr) return true;
  if (show && hidden_by_user(module)) show = false;
  if (show && module == kMailModule && app_current_user() != nullptr) {
    const AppConfig* cfg = app_config();
    if (cfg != nullptr && cfg->step_menu_check) {
      UserStepMenu menu;
      show = menu.topmenu_has_module(current_user_id().c_str());
    }
  }
  *out.show = show;
  if (!show) zero_counts(out);
  return show;
}

template <class List>
void count_unread(int module, const IndicatorPlaces& out, int (*counter)(const char*)) {
  if (!indicator_visible(module, out) || app_current_user() == nullptr) return;
  const int n = counter(current_user_id().c_str());
  if (n >= 0 && out.count) *out.count = n;
}

template <class List>
int count_list(const char* user_id) {
  List list;
  return unread_count(list, user_id);
}

}  // namespace

int report_unread_count(const char* user_id) { return count_list<ReportUnreadList>(user_id); }
int workflow_unread_count(const char* user_id) { return count_list<WorkflowUnreadList>(user_id); }
int circulation_unread_count(const char* user_id) { return count_list<CirculationUnreadList>(user_id); }
int enquete_unread_count(const char* user_id) { return count_list<EnqueteUnreadList>(user_id); }

void chrome_module_entry(int module, bool* show, std::string* program, std::string* command, std::string* name) {
  if (show) *show = false;
  if (program) program->clear();
  if (command) command->clear();
  if (name) name->clear();
  const ModuleEntry* entry = app_config() ? app_module_entry(module) : nullptr;
  if (entry == nullptr) return;
  if (show) *show = !entry->is_off() && (module != kMailModule || app_mail_enabled());
  if (program) *program = entry->cginame().is_empty() ? kPortalProgram : std::string(entry->cginame().c_str()) + ".exe";
  if (command) *command = entry->toppage().c_str();
  if (name) *name = html_escaped(entry->name().c_str());
}

void chrome_count_new_reports(const IndicatorPlaces& out) {
  count_unread<ReportUnreadList>(kReportModule, out, report_unread_count);
}
void chrome_count_new_circulations(const IndicatorPlaces& out) {
  count_unread<CirculationUnreadList>(kCirculationModule, out, circulation_unread_count);
}
void chrome_count_new_workflows(const IndicatorPlaces& out) {
  count_unread<WorkflowUnreadList>(kWorkflowModule, out, workflow_unread_count);
}
void chrome_count_new_enquetes(const IndicatorPlaces& out) {
  count_unread<EnqueteUnreadList>(kEnqueteModule, out, enquete_unread_count);
}

void chrome_count_new_forum(const IndicatorPlaces& out) {
  if (!indicator_visible(kForumModule, out)) return;
  // Even a guest's forum count is set.
  if (out.count) *out.count = 0;
  if (out.second_count && app_current_user() == nullptr) *out.second_count = 0;
  const UserRecord* user = app_current_user();
  if (user == nullptr) return;
  ForumIndex index;
  int n = 0;
  if (forum_unread(user, &index, nullptr, &n) == 0 && out.count) *out.count = n;
}

void chrome_count_new_todos(const IndicatorPlaces& out) {
  if (!indicator_visible(kTodoModule, out)) return;
  const UserRecord* user = app_current_user();
  if (user == nullptr) return;
  TodoList list;
  list.set_load_details(true);
  TodoRecord prototype;
  const std::string completion = std::to_string(1);
  const int rc = list.load(current_user_id().c_str(), prototype, nullptr, nullptr, "0", completion.c_str(), "edate",
                           "1", nullptr, *user);
  if ((rc == 0 || rc == kMissing) && out.count) *out.count = list.count();
}

void chrome_count_new_mail(const IndicatorPlaces& out, bool no_count, bool refresh) {
  if (!indicator_visible(kMailModule, out)) return;
  if (no_count) {
    zero_counts(out);
    return;
  }
  if (app_current_user() == nullptr) return;
  const std::string user_id = current_user_id();
  {
    MailCount cached;
    if (cached.record_set_user_id(user_id.c_str()) != 0) return;
    DataStore store;
    if (store.load_first(cached) == 0 && !refresh) {
      if (out.count) *out.count = cached.count.as_int();
      return;
    }
  }
  const int total = mail_new_mail_count(user_id.c_str(), 0);
  if (total < 0) return;
  if (out.count) *out.count = total;
  MailCount fresh;
  fresh.store(user_id.c_str(), total);
}

}  // namespace tlv
