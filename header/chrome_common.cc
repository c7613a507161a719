/*
 * Derives the module key from the request's command, looks up that module's colours with it, and
 * gives the chrome's drawing code empty strings where a setting is absent.
 */
#include "header/chrome_common.h"

#include "page/module_table.h"
#include "page/widgets.h"
#include "records/app_config.h"

namespace tlv {

std::string chrome_module_key() {
  const AppConfig* cfg = app_config();
  std::string key = cfg != nullptr ? cfg->command.c_str() : "";
  // At most one prefix is removed: "accesssetmemo" gives "memo", and a bare "accessuser" gives an
  // empty key.
  for (const char* prefix : {"accessuser", "accessset"}) {
    if (key.rfind(prefix, 0) == 0) return key.substr(std::string(prefix).size());
  }
  return key;
}

int chrome_current_colours(ChromeColours& out) {
  const std::string key = chrome_module_key();
  std::string icon, help;
  return chrome_module_info(key.c_str(), &icon, &out.main, &out.light, &out.text, &out.folder, &help);
}

const char* chrome_text(const char* key) { return msg_text_or_empty(key); }

const char* chrome_image_dir() {
  const char* dir = app_image_dir();
  return dir != nullptr ? dir : "";
}

}  // namespace tlv
