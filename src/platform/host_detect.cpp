/*
 * Fills in the host settings that hold when no host file says otherwise: the per-user registry
 * store path and a Windows language id read from the locale environment. DetectHost turns drive
 * detection on, takes the fixed machine store and the user store from DefaultUserStore, and takes
 * the language from the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty; when none
 * is, language_id keeps HostConfig's own default.
 */
#include "platform/host_detect.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "base/ascii.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// HOME counts only when absolute; otherwise the effective user's passwd entry gives the folder,
// and "/root" is used when that lookup fails.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir) {
    return result->pw_dir;
  }
  return "/root";
}

struct LocaleId {
  std::string_view locale;  // "ll" or "ll_CC"
  uint16_t id;
};

// Country-specific entries first; a language alone gives its main country's id.
constexpr LocaleId kLocaleIds[] = {
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"zh", 0x0804},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"en", 0x0409},
    {"ja", 0x0411},    {"ko", 0x0412},    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},    {"es_MX", 0x080A},
    {"es", 0x0C0A},    {"it", 0x0410},    {"pt_BR", 0x0416}, {"pt", 0x0816},    {"ru", 0x0419},
    {"nl_BE", 0x0813}, {"nl", 0x0413},    {"pl", 0x0415},    {"tr", 0x041F},    {"sv", 0x041D},
    {"da", 0x0406},    {"fi", 0x040B},    {"nb", 0x0414},    {"cs", 0x0405},    {"hu", 0x040E},
    {"el", 0x0408},    {"uk", 0x0422},    {"vi", 0x042A},    {"th", 0x041E},    {"id", 0x0421},
    {"ar", 0x0401},    {"he", 0x040D},
};

}  // namespace

std::string DefaultUserStore() {
  const char* data_home = getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as if unset.
  std::string base =
      data_home && data_home[0] == '/' ? std::string(data_home) : HomeFolder() + "/.local/share";
  return base + "/tornavex/user.db";
}

// Example: "en_gb.UTF-8" is cut to "en_gb", rebuilt as "en_GB" and gives 0x0809; "pt_XX" has no
// exact entry and falls back to "pt", 0x0816; "C" matches nothing and gives 0x0409.
uint16_t LanguageIdFromLocale(std::string_view locale) {
  // "ll_CC.codeset@modifier"
  size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  std::string language(locale.substr(0, locale.find('_')));
  std::string full = LowerCase(language);
  // True only when the locale has a '_' country part.
  if (locale.size() > language.size()) full += "_" + UpperCase(locale.substr(language.size() + 1));
  for (const LocaleId& entry : kLocaleIds) {
    if (entry.locale == full) return entry.id;
  }
  for (const LocaleId& entry : kLocaleIds) {
    if (entry.locale == LowerCase(language)) return entry.id;
  }
  return 0x0409;
}

HostConfig DetectHost() {
  HostConfig config;
  config.detect_drives = true;
  config.machine_store = kDefaultMachineStore;
  config.user_store = DefaultUserStore();
  // The POSIX order: LC_ALL over LC_MESSAGES over LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && value[0]) {
      config.language_id = LanguageIdFromLocale(value);
      break;
    }
  }
  return config;
}

}  // namespace tvx
