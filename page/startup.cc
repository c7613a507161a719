#include "page/startup.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cgi/escape.h"
#include "cgi/form_input.h"
#include "page/line_filter.h"
#include "page/module_table.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/group_cache.h"
#include "records/group_record.h"
#include "records/links.h"
#include "records/mail_setting.h"
#include "records/module_ids.h"
#include "records/module_list.h"
#include "records/office_record.h"
#include "records/portal_setting.h"
#include "records/session.h"
#include "records/shutdown_hook.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "cgi/template.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/field_value.h"
#include "store/install_paths.h"
#include "store/record_bases.h"
#include "store/sjis.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

constexpr const char* kLogoutCommand = "xlogout";
constexpr const char* kOpenLinksList = "mopen";

// A name that begins with the word, ASCII case ignored.
bool begins_with_word(const std::string& name, std::string_view word) {
  return name.size() >= word.size() && key_equals(name.substr(0, word.size()).c_str(), word);
}

// The parser's codes as start-up answers them.
int parse_failure(int rc) {
  switch (rc) {
    case kInputShort: return kShortBody;
    case kInputReadFailed: return kBodyReadError;
    case kNoContentLength: return kNoBodyLength;
    case kInputEnded: return kBodyEndedEarly;
    default: return kRequestParseFailed;
  }
}

// A logout button anywhere wins; else the first non-empty "cmd"; else the
// last "page".
std::string choose_command(const FormInput& form) {
  std::string command;
  const std::string* page = nullptr;
  for (int i = 0; i < form.count(); ++i) {
    const std::string& name = form.names[i];
    if (begins_with_word(name, kLogoutCommand)) return kLogoutCommand;
    if (key_equals(name.c_str(), "cmd")) {
      if (command.empty()) command = form.values[i];
    } else if (key_equals(name.c_str(), "page")) {
      page = &form.values[i];
    }
  }
  if (command.empty() && page != nullptr) command = *page;
  sjis_truncate(command, kCommandBufferMax);
  return command;
}

// The cookie's language is taken whole; a field's or the configuration's is
// cut short. A language that is not plain ASCII names no directory.
std::string choose_language(const FormInput& form) {
  std::string language;
  if (cgi_cookie_value("fldlang", language) == 1) {
    sjis_truncate(language, kLanguageMax);
    if (app_language_is_safe(language)) return language;
  }
  language.clear();
  if (int i = cgi_find_field("fldlang", form); i >= 0) {
    language = form.values[i];
  } else if (const char* configured = app_language(); configured != nullptr) {
    language = configured;
  }
  sjis_truncate(language, kShortLanguageMax);
  if (!app_language_is_safe(language)) language.clear();
  return language;
}

int add_language(const std::string& language) {
  if (int rc = app_add_language(language); rc != 0) return rc;
  return app_add_language_copy(language);
}

// The user's id text for the records filed by user, or empty when nobody
// could be loaded.
std::string current_user_id_text() {
  const int id = app_current_user_id();
  return id != 0 ? std::to_string(id) : std::string();
}

// The logged-in user's own preferences, group, mail setting and sub-window
// choice of the current module. Only the unchangeable items can fail here.
int load_user_settings(AppConfig& cfg, PortalSetting& system) {
  UserRecord& user = *cfg.current_user;
  const std::string uid = current_user_id_text();
  UserPreferences& prefs = *cfg.preferences;
  prefs.setting_set_user_id(uid.c_str());
  prefs.load();
  if (int rc = app_apply_unchangeable_items(&system, &prefs); rc != 0) return rc;
  if (!(system.portalsetting().is_2() && system.is_item_changeable("hideicon"))) cfg.step_menu_check = false;
  cfg.javascript_on = field_text_is_1(prefs.javascript());
  if (int group = user.group().as_int(); group != 0) user.own_group().load_by_id(group);
  cfg.mail_setting->setting_set_user_id(uid.c_str());
  cfg.mail_setting->load();
  ModuleEntry entry;
  entry.set_owner(uid.c_str());
  entry.load_by_id(chrome_current_module_number());
  prefs.subwindow().set(entry.subwindow().c_str());
  return 0;
}

int load_module_list(AppConfig& cfg) {
  cfg.module_list = std::make_unique<ModuleGroupList>();
  std::string group;
  user_group_id(app_current_user(), group);
  if (int rc = cfg.module_list->set_group_id(group.c_str()); rc != 0) return rc;
  cfg.module_list->set_load_details(true);
  const int rc = cfg.module_list->load();
  return rc == kMissing ? 0 : rc;
}

// Mail addresses link to nothing, to mailto or to the mail program's send page.
void apply_mail_link_mode(UserPreferences& prefs) {
  const int mode = prefs.maillink().as_int();
  if (mode == 1) {
    html_set_mail_link(true, "");
  } else if (mode == 2 && app_mail_enabled()) {
    html_set_mail_link(true, "tlvmail.exe?page=mailsend&smode=to&to=");
  } else {
    html_set_mail_link(false, "");
  }
}

int load_office(AppConfig& cfg) {
  cfg.office = std::make_unique<OfficeRecord>();
  const int rc = cfg.office->load();
  return rc == kMissing ? 0 : rc;
}

// The help module's entry may open the product's own help page.
int choose_help_page(AppConfig& cfg) {
  ModuleEntry* help = app_module_entry(kHelpModule);
  if (help == nullptr || !field_text_is_1(help->target())) return 0;
  if (int rc = cfg.help_page.set(help->toppage().c_str()); rc != 0) return rc;
  if (cfg.help_page.is_empty()) return cfg.help_page.set("helpindex");
  return 0;
}

// Copies one preferences item from the system when users may not change it.
int copy_unchangeable(PortalSetting& system, const char* item, FieldValue& from, FieldValue& to) {
  if (system.is_item_changeable(item)) return 0;
  return to.set(from.c_str());
}

// The web links the user keeps open, a list inside record 1 of the setting.
int change_open_links(WebLinkSetting& setting, int id, bool remove) {
  return with_store(nullptr, [&](DataStore& store) {
    if (remove) {
      const char* const names[] = {kOpenLinksList};
      return store.remove_id_from_sub_objects_and_save(setting, 1, names, id, false);
    }
    return store.add_sub_object_id_and_save(setting, 1, kOpenLinksList, id);
  });
}

// Uploads of requests whose process is gone (killed, crashed) are found as
// a dead store's backups are: by the hold that no one keeps any more. The
// guests' folder, and the user's own.
void remove_dead_uploads(const std::string& user_id) {
  cgi_remove_dead_uploads(app_upload_directory(""));
  if (!user_id.empty()) cgi_remove_dead_uploads(app_upload_directory(user_id));
}

}  // namespace

int app_bootstrap_request(int argc, const char* const* argv, std::string& user_id, std::string& command,
                          FormInput& form) {
  return no_throw([&] {
    app_init_directories(argc, argv);
    app_init_directories_copy(argc, argv);
    if (int rc = app_load_config(); rc != 0) return rc;
    html_set_javascript_check(&app_javascript_enabled);

    user_id.clear();
    const int login = app_login_from_cookie(user_id);

    cgi_limits_from_environment();
    remove_dead_uploads(user_id);
    const int fields = cgi_parse_request(form, app_upload_directory(user_id));
    if (fields < 0) return parse_failure(fields);

    command = choose_command(form);
    if (login != 0 && login != 1) {
      cgi_free_request(form);
      return kCookieReadFailed;
    }

    const std::string language = choose_language(form);
    if (int rc = add_language(language); rc != 0) return rc;

    const int rc = app_load_user_context(user_id.c_str(), language.c_str());
    if (rc == kUserLoadFailed) {
      user_id.clear();
    } else if (rc != 0) {
      return rc;
    }
    return app_apply_startup_preferences(command.c_str());
  });
}

int app_login_from_cookie(std::string& user_id) {
  user_id.clear();
  return no_throw([&] {
    std::vector<std::string> values;
    const int n = cgi_cookie_values("User", values);
    if (n <= 0) return n;
    const std::string* key = nullptr;
    for (const std::string& v : values) {
      if (!v.empty()) {
        key = &v;
        break;
      }
    }
    if (key == nullptr) return 0;
    SessionRecord session;
    if (session.open_by_key(key->c_str()) != 0) return 0;
    user_id = session.user_id().c_str();
    sjis_truncate(user_id, kUserIdBufferMax);
    return user_id.empty() ? 0 : 1;
  });
}

int app_apply_startup_preferences(const char* command) {
  return no_throw([&] {
    PortalSetting system;
    AppConfig* cfg = app_config();
    if (cfg == nullptr) return kNoAppConfig;
    app_set_command(command);
    system.load();
    if (field_text_is_1(system.helplocale())) {
      if (int rc = cfg->help_url.set(system.helplocaleurl().c_str()); rc != 0) return rc;
    }
    cfg->log_on = !system.log().is_empty();
    if (int rc = app_load_request_settings(system); rc != 0) return rc;
    if (int rc = choose_help_page(*cfg); rc != 0) return rc;
    tpl_set_line_filter(chrome_filter_template_line);
    return 0;
  });
}

int app_load_request_settings(PortalSetting& system) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return kNoAppConfig;
  return no_throw([&] {
    cfg->mail_setting = std::make_unique<MailSetting>();
    cfg->preferences = std::make_unique<UserPreferences>();
    if (cfg->current_user) {
      if (int rc = load_user_settings(*cfg, system); rc != 0) return rc;
    }
    if (int rc = load_module_list(*cfg); rc != 0) return rc;
    apply_mail_link_mode(*cfg->preferences);
    return load_office(*cfg);
  });
}

int app_apply_unchangeable_items(PortalSetting* system, UserPreferences* prefs) {
  if (system == nullptr || prefs == nullptr) return 0;
  PortalSetting& s = *system;
  UserPreferences& p = *prefs;
  const struct {
    const char* item;
    FieldValue& from;
    FieldValue& to;
  } items[] = {
      {"menucolor", s.menucolor(), p.menucolor()}, {"maillink", s.maillink(), p.maillink()},
      {"javascript", s.javascript(), p.javascript()}, {"imageuse", s.imageuse(), p.imageuse()},
      {"menusts", s.menusts(), p.menusts()},
  };
  for (const auto& i : items) {
    if (int rc = copy_unchangeable(s, i.item, i.from, i.to); rc != 0) return rc;
  }
  if (!s.is_item_changeable("hideicon")) return p.hideicon().copy_ids(s.hideicon(), false);
  if (s.portalsetting().is_2()) return 0;
  // The mail icon follows the system.
  if (s.hideicon().not_contains(kMailModule)) {
    p.hideicon().remove_id(kMailModule);
    return 0;
  }
  return p.hideicon().add_id(kMailModule, false);
}

namespace {

std::vector<void (*)()>& shutdown_steps() {
  static std::vector<void (*)()> steps;
  return steps;
}

}  // namespace

void app_add_shutdown_step(void (*step)()) {
  std::vector<void (*)()>& steps = shutdown_steps();
  if (step == nullptr) return;
  for (auto* s : steps) {
    if (s == step) return;
  }
  try {
    steps.push_back(step);
  } catch (const std::bad_alloc&) {
    // Without room the step's owner keeps its state; a new process starts clean.
  }
}

namespace {

// The record classes hand their steps through the records' hook, filled as
// the program loads: a step handed before the first start-up, or in a
// process that shuts down without one, is not lost.
[[maybe_unused]] const bool kShutdownHookFilled = (shutdown_hook_set(app_add_shutdown_step), true);

}  // namespace

int app_shutdown_request(FormInput& form) {
  cgi_free_request(form);
  for (auto* step : shutdown_steps()) step();
  group_cache_clear();
  msg_free_catalog();
  app_unload_config();
  return 0;
}

bool app_image_use() {
  UserPreferences* prefs = app_personal_setting();
  return prefs == nullptr || field_text_is_1(prefs->imageuse());
}

bool app_full_width_layout() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr || !cfg->preferences) return false;
  return field_text_is_2(cfg->preferences->menusts()) && !cfg->full_width_off;
}

void app_load_guest_preferences() {
  UserPreferences* prefs = app_personal_setting();
  if (prefs == nullptr) return;
  no_throw([&] {
    std::string owner;
    if (cgi_cookie_value("xcolor", owner) != 1) return 0;
    if (prefs->setting_set_user_id(owner.c_str()) != 0) return 0;
    prefs->load();
    return 0;
  });
}

int app_update_subwindow_links(const UserRecord* user, const char* key, const char* value, bool remove) {
  if (user == nullptr) return kMissingArgument;
  return no_throw([&] {
    WebLinkSetting setting;
    if (int rc = setting.setting_set_user_id(user->id_text()); rc != 0) return rc;
    if (value == nullptr || *value == '\0') return 0;
    if (int rc = setting.load(); rc != 0 && rc != kMissing) return rc;
    const int rc = setting.set_field(key, value);
    if (rc == 0) {
      return with_store(nullptr, [&](DataStore& store) { return store.save_single(setting); });
    }
    if (rc != kUnknownKey || key == nullptr || std::strcmp(key, kOpenLinksList) != 0) return rc;
    const int id = int_reading(value);
    if (change_open_links(setting, id, remove) != 0) {
      // The user's file or its record is not there yet: write it, then try again.
      const int inserted = with_store(nullptr, [&](DataStore& store) { return store.insert(setting); });
      if (inserted != 0) return inserted;
      return change_open_links(setting, id, remove);
    }
    return 0;
  });
}

int user_group_id(const UserRecord* user, std::string& out) {
  if (user == nullptr) return 0;
  if (!user->own_group().name().is_empty()) {
    out = user->group().c_str();
  } else if (user->level().as_int() == 0 && user->assigngroup().count() > 0) {
    if (const DataObject* first = user->assigngroup().item(0)) out = std::to_string(first->id());
  }
  return 0;
}

void app_reset_startup_state() {
  html_set_javascript_check(nullptr);
  html_set_mail_link(true, "");
  chrome_filter_reset();
}

}  // namespace tlv
