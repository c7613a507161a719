#include "page/startup.h"

#include "cgi/escape.h"
#include "records/app_config.h"
#include "records/user_preferences.h"
#include "store/field_value.h"

namespace tlv {

bool app_image_use() {
  UserPreferences* prefs = app_personal_setting();
  return prefs == nullptr || field_text_is_1(prefs->imageuse());
}

bool app_full_width_layout() {
  AppConfig* cfg = app_config();
  if (cfg == nullptr || !cfg->preferences) return false;
  return field_text_is_2(cfg->preferences->menusts()) && !cfg->full_width_off;
}

void app_reset_startup_state() {
  html_set_javascript_check(nullptr);
  html_set_mail_link(true, "");
}

}  // namespace tlv
