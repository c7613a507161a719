/*
 * Keeps the one configuration object of the process and the functions through which other code
 * reaches it. app_load_config creates the object and reads record 1 into it, app_load_user_context
 * then applies the language and user of the request, and app_unload_config destroys it. One table
 * of field specs drives clearing, reading and writing of the stored keys, while notes taken after
 * each read let a save alter only what was changed. The language is passed on to the message
 * catalog and the log file name to the trace log, so those two must be told again whenever the
 * object's values are replaced.
 */
#include "records/app_config.h"

#include <cstring>

#include "records/catalog.h"
#include "records/codes.h"
#include "records/links.h"
#include "records/mail_setting.h"
#include "records/module_ids.h"
#include "records/module_list.h"
#include "records/office_record.h"
#include "records/tag.h"
#include "records/user_preferences.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/dates.h"
#include "store/field_table.h"
#include "store/install_paths.h"
#include "store/trace_log.h"
#include "store/url_coding.h"

namespace tlv {

namespace {

constexpr const char* kImageDir = "kivimage";
constexpr const char* kDefaultSiteUrl = "https://www.tolvane.example/";
constexpr const char* kDefaultCopyright = "Copyright (C) Tolvane. All rights reserved.";
constexpr std::size_t kMessageLineLimit = 2048;
// A function-local static is built on first use, so it does not depend on the order in which
// source files initialize. The reference lets loading and unloading replace the pointer itself.
std::unique_ptr<AppConfig>& global() {
  static std::unique_ptr<AppConfig> config;
  return config;
}

// The first value of the "cid" cookie when it is a usable id, else "1".
void default_cid(FieldValue& cid) {
  std::string cookie;
  // The setter is the test of usability: a cookie "cid=abc" is refused by it and falls through to
  // "1".
  if (cgi_cookie_value("cid", cookie) == 1 && cid.set(cookie.c_str()) == 0) return;
  cid.set("1");
}

// A logfname that does not name today is dropped: the log stays off.
void keep_logfname_of_today(TextValue256& logfname) {
  if (logfname.is_empty()) return;
  std::string today;
  date_today(today);
  // The date may stand anywhere in the name. On 5 January 2026 "trace20260105.log" is kept, while
  // "trace20260104.log" is emptied.
  if (std::strstr(logfname.c_str(), today.c_str()) == nullptr) logfname.reset();
}

// The catalog directory follows the configured language.
void give_language_to_catalog(const AppConfig& cfg) { message_catalog().set_language(cfg.language.c_str()); }

// The request's language and its image directory; an empty or unsafe
// language keeps the configured one and the plain image directory.
int set_request_language(AppConfig& cfg, const char* language) {
  if (language == nullptr || *language == '\0' || !app_language_is_safe(language)) {
    return cfg.image_dir.set(kImageDir);
  }
  // The language is set first: a text its setter refuses, such as one of 64 letters, returns here
  // with image_dir untouched.
  if (int rc = cfg.language.set(language); rc != 0) return rc;
  return cfg.image_dir.set((std::string(kImageDir) + "-" + language).c_str());
}

// The record stays held when its load fails, so the request's settings are
// then the system's.
int load_current_user(AppConfig& cfg, const char* user_id) {
  if (int rc = no_throw([&] {
        cfg.current_user = std::make_unique<UserRecord>();
        return 0;
      });
      rc != 0) {
    return rc;
  }
  const int id = int_reading(user_id);
  // The id is assigned only after a successful load. On a fresh configuration a failed load
  // therefore leaves it 0, and that is what makes app_current_user answer none although the record
  // is held.
  if (cfg.current_user->load_by_id(id) != 0) return kUserLoadFailed;
  cfg.logged_in_user_id = id;
  return 0;
}

}  // namespace

// ---- The record ------------------------------------------------------------------

AppConfig::AppConfig() { clear(); }

// Defined here because destroying the unique_ptr members needs the complete record classes, which
// the header only declares.
AppConfig::~AppConfig() = default;

// The keys in the order of the file; the last three are read only. The first
// refused value ends the read. The stored pdxserver is read by the step after
// its line, which adds SCRIPT_NAME.
struct AppConfig::Fields {
  using A = AppConfig;
  static void script_name(FieldValue& pdxserver) { pdxserver.set(http_script_name().c_str()); }
  static int read_pdxserver(A& r, DataFile& file) {
    FieldValue stored;
    if (int rc = file.get("pdxserver", stored); rc != 0) return rc;
    return no_throw([&] { return r.pdxserver.set((stored.c_str() + http_script_name()).c_str()); });
  }
  // An unsafe language is emptied rather than refused, so a stored "../en" does not fail the load.
  static int drop_unsafe_language(A& r, DataFile&) {
    if (!app_language_is_safe(r.language.c_str())) r.language.reset();
    return 0;
  }

  // The order of entries is the order of reading, so a step without a key must stand after the
  // field it works on. pdxserver is never read by its own entry; the step below it does that. Keys
  // after a refused one are not reached.
  static constexpr FieldSpec<A> kSpecs[] = {
      field<&A::cid>("cid", Put::Value, default_cid),
      field<&A::maxuser>("maxuser", Put::Value, "1000"),
      field<&A::maxdir>("maxdir", Put::Value, "1000"),
      field<&A::logfname>("logfname"),
      part<A>({.read = [](A& r, DataFile&) {
        keep_logfname_of_today(r.logfname);
        return 0;
      }}),
      field<&A::deluser>("deluser", Put::Value, "100"),
      field<&A::pdxserver>("pdxserver", Put::Value, script_name).read_if(never<A>),
      part<A>({.read = read_pdxserver}),
      field<&A::url>("Url", Put::Value, kDefaultSiteUrl),
      field<&A::copyright>("copyright", Put::Value, kDefaultCopyright),
      field<&A::language>("fldlang", Put::Value, Clear::Keep).written_if(never<A>),
      field<&A::tempdelday>("tempdelday", Put::Value, "3").written_if(never<A>),
      field<&A::fldmdecimal>("fldmdecimal", Put::Value, "0").written_if(never<A>),
      part<A>({.read = drop_unsafe_language}),
  };

  // Each written line's key and value, in order.
  template <class Step>
  static void for_each_written(A& r, Step step) {
    // Entries that are not value lines and keys marked as never written are passed over.
    // remember_stored and write_fields both walk this way, which is what lets them pair a key with
    // its note by position alone.
    for (const FieldSpec<A>& s : FieldTable<kSpecs>::specs()) {
      if (s.kind == LineKind::Value && s.written_when(r)) step(s.key, s.value(r));
    }
  }
};

// The table restores the stored keys, and the lines after it restore the request context by hand,
// so a new context member needs its own line here. The constructor relies on this for its starting
// values.
void AppConfig::clear() {
  FieldTable<Fields::kSpecs>::clear(*this);
  preferences.reset();
  module_list.reset();
  tag_list.reset();
  tab_list.reset();
  current_tab_id = 0;
  submit_script.reset();
  office.reset();
  mail_setting.reset();
  show_search = show_user_menu = show_memo = show_new_items = page_chrome = show_today = true;
  full_width_off = false;
  javascript_on = step_menu_check = true;
  log_on = false;
  help_url.reset();
  help_page.reset();
  command.reset();
  current_user.reset();
  logged_in_user_id = 0;
  admin_menu_link.reset();
  admin_menu_var.set("adminmenu");
  copyright_var.set("copyright");
  no_throw([&] {
    // With no file, the defaults just set become the baseline and no key counts as present. A save
    // of a fresh object therefore writes only what is set afterwards, not the defaults.
    remember_stored(nullptr);
    return 0;
  });
}

int AppConfig::path(std::string& out) const {
  return no_throw([&] {
    out = "app";
    return 0;
  });
}

// Notes what the file held under each written key (nothing without a file)
// and what the members read as, so that a rewrite changes only what was set.
void AppConfig::remember_stored(DataFile* file) {
  stored_keys_.clear();
  Fields::for_each_written(*this, [&](std::string_view key, const FieldValue& member) {
    StoredKey& k = stored_keys_.emplace_back();
    // Taken before the test for a file, because a cleared object also needs its baseline.
    k.as_loaded = member.c_str();
    if (file == nullptr) return;
    FieldValue raw;
    file->get(key, raw);
    // Where the get left the file tells an absent key from one present with empty text; the value
    // alone would look the same for both.
    k.present = !file->fields_done();
    // The text comes from the file and not from the member, since steps may have altered the
    // member: a logfname of "old.log" reads as empty, yet "old.log" is noted here.
    k.stored = raw.c_str();
  });
}

// A key left unnoted (memory ran out) counts as one the record lacked.
int AppConfig::write_fields(DataFile& file) {
  static const StoredKey kUnnoted;
  int rc = 0;
  std::size_t i = 0;
  Fields::for_each_written(*this, [&](std::string_view key, const FieldValue& member) {
    const StoredKey& k = i < stored_keys_.size() ? stored_keys_[i] : kUnnoted;
    // Advances before the early return below, so a key that is skipped does not shift the later
    // keys onto the wrong notes.
    ++i;
    const bool changed = k.as_loaded != member.c_str();
    // The first failed put stops all later ones, and its code is the answer. A default the record
    // never held is skipped here too.
    if (rc != 0 || (!changed && !k.present)) return;
    rc = file.put(key, changed ? std::string_view(member.c_str()) : std::string_view(k.stored), true);
  });
  return rc;
}

int AppConfig::read_fields(DataFile& file) {
  if (int rc = FieldTable<Fields::kSpecs>::read_checked(*this, file); rc != 0) return rc;
  return no_throw([&] {
    // Must follow the whole table, steps included. Noted any earlier, pdxserver would differ from
    // its note by the script name, count as changed and grow with every save.
    remember_stored(&file);
    return 0;
  });
}

// ---- The global ------------------------------------------------------------------

AppConfig* app_config() { return global().get(); }

int app_load_config() {
  if (global()) return 0;
  int rc = no_throw([] {
    global() = std::make_unique<AppConfig>();
    return 0;
  });
  if (rc != 0) return rc;
  AppConfig& cfg = *global();
  // The temporary names of the stores follow whoever is logged in.
  app_set_current_user_provider([]() -> std::optional<int> {
    const int id = app_current_user_id();
    // Id 0 is a guest and is passed on as no user, so temporary names lie in the common tmp
    // directory and not in one of a user 0.
    if (id == 0) return std::nullopt;
    return id;
  });
  DataStore store;
  rc = store.load_by_id(cfg, 1);
  // A missing file or record is a normal start on the defaults. Any other code returns with the
  // object kept, before the catalog and the trace log take settings from a read that stopped
  // midway.
  if (rc != 0 && rc != kMissing) return rc;
  give_language_to_catalog(cfg);
  trace_log_set_file(cfg.logfname.c_str());
  return 0;
}

void app_unload_config() {
  if (!global()) return;
  // Withdrawn first, so that no temporary name is asked of a user whose record is being destroyed.
  app_set_current_user_provider(nullptr);
  global().reset();
  // Without a configuration the catalog speaks its default language.
  message_catalog().set_language("");
}

// Plain ASCII ranges keep the answer independent of the locale, and a byte above 127 fails them
// whether char is signed or not. An empty text passes, so a caller that needs a language tests for
// that itself.
bool app_language_is_safe(std::string_view language) {
  for (char c : language) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The language comes before the user, so it holds for a guest and also when loading the user
// fails. A refused language returns before the catalog hears of it.
int app_load_user_context(const char* user_id, const char* language) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return kNoAppConfig;
  if (int rc = no_throw([&] { return set_request_language(*cfg, language); }); rc != 0) return rc;
  give_language_to_catalog(*cfg);
  if (user_id == nullptr || *user_id == '\0') return 0;
  return load_current_user(*cfg, user_id);
}

UserRecord* app_current_user() {
  AppConfig* cfg = app_config();
  return cfg != nullptr && cfg->logged_in_user_id != 0 ? cfg->current_user.get() : nullptr;
}

int app_current_user_id() {
  AppConfig* cfg = app_config();
  return cfg != nullptr && cfg->current_user ? cfg->logged_in_user_id : 0;
}

std::string app_current_user_id_text() { return std::to_string(app_current_user_id()); }

const char* app_image_dir() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return nullptr;
  // Covers pages that ask before app_load_user_context has chosen a directory. The pointer
  // answered belongs to the configuration and ends with it.
  if (cfg->image_dir.is_empty()) cfg->image_dir.set(kImageDir);
  return cfg->image_dir.c_str();
}

const char* app_language() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->language.c_str() : nullptr;
}

bool app_language_is_english() {
  AppConfig* cfg = app_config();
  return cfg != nullptr && (cfg->language.compare("us") == 0 || cfg->language.compare("en") == 0);
}

int app_set_message(int number, const char* text) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return 0;
  return no_throw([&] {
    std::string line;
    if (number != 0) msg_text_by_number(number, line, nullptr);
    // A text that does not fit is dropped whole, never cut. After a 14-byte message, 2033 more
    // bytes make 2047 and are added; 2034 would make 2048 and are left out.
    if (text != nullptr && *text != '\0' && line.size() + std::strlen(text) < kMessageLineLimit) line += text;
    return cfg->message_line.set(line.c_str());
  });
}

ModuleEntry* app_module_entry(int module) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr || !cfg->module_list) return nullptr;
  const ModuleGroupList& list = *cfg->module_list;
  for (int i = 0; i < list.count(); ++i) {
    // The list hands out its items by their base type, so an item of another class is passed over.
    auto* entry = dynamic_cast<ModuleEntry*>(list.item(i));
    if (entry != nullptr && entry->id() == module) return entry;
  }
  return nullptr;
}

bool app_mail_enabled() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return false;
  ModuleEntry* mail = app_module_entry(kMailModule);
  if (mail == nullptr || mail->is_off()) return false;
  // The setting is tested for presence because the module list and the mail setting are held
  // separately, and one may be there without the other.
  return cfg->mail_setting && field_text_is_1(cfg->mail_setting->mailuse);
}

MailSetting* app_mail_setting() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->mail_setting.get() : nullptr;
}

UserPreferences* app_personal_setting() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->preferences.get() : nullptr;
}

// ---- Small setters and accessors -------------------------------------------------

int app_set_command(const char* command) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return kNoAppConfig;
  cfg->command.set(command);
  return 0;
}

int app_disable_page_chrome() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return kNoAppConfig;
  cfg->page_chrome = false;
  return 0;
}

int app_set_header_flags(bool search, bool user_menu, bool memo, bool new_items, bool full_width_off, bool today) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return kNoAppConfig;
  cfg->show_search = search;
  cfg->show_user_menu = user_menu;
  cfg->show_memo = memo;
  cfg->show_new_items = new_items;
  cfg->full_width_off = full_width_off;
  cfg->show_today = today;
  return 0;
}

bool app_javascript_enabled() {
  AppConfig* cfg = app_config();
  return cfg != nullptr && cfg->javascript_on;
}

OfficeRecord* app_office_record() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->office.get() : nullptr;
}

int app_current_tab_id() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->current_tab_id : 0;
}

const char* app_submit_script() {
  AppConfig* cfg = app_config();
  return cfg != nullptr ? cfg->submit_script.c_str() : "";
}

TagList* app_tag_list(const char* user_id) {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return nullptr;
  // One list serves the whole request: once it is held, user_id is no longer looked at.
  if (cfg->tag_list) return cfg->tag_list.get();
  if (no_throw([&] {
        cfg->tag_list = std::make_unique<TagList>();
        return 0;
      }) != 0) {
    return nullptr;
  }
  // A list that cannot be used is dropped again, so the next call starts afresh instead of finding
  // it. This also holds for the failed load below.
  if (cfg->tag_list->list_set_user_id(user_id) != 0) {
    cfg->tag_list.reset();
    return nullptr;
  }
  const int rc = cfg->tag_list->load();
  // A user without a tag index gets an empty list, not none.
  if (rc != 0 && rc != kMissing) {
    cfg->tag_list.reset();
    return nullptr;
  }
  return cfg->tag_list.get();
}

TabWindowList* app_tab_list() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr) return nullptr;
  if (cfg->tab_list) return cfg->tab_list.get();
  // make_owned answers none when memory runs out instead of throwing, so no guard is needed around
  // it.
  cfg->tab_list = make_owned<TabWindowList>();
  if (!cfg->tab_list || !cfg->current_user || cfg->logged_in_user_id == 0) return nullptr;
  // The user and the wish for details have to be in place before load() runs.
  cfg->tab_list->set_user(cfg->current_user.get());
  cfg->tab_list->set_load_details(true);
  const int rc = cfg->tab_list->load();
  return rc == 0 || rc == kMissing ? cfg->tab_list.get() : nullptr;
}

}  // namespace tlv
