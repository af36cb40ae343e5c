// `tvx lang`: the language in force, and choosing another.
#include <string>

#include "cli/commands/commands.h"
#include "config/language.h"
#include "platform/machine.h"
#include "platform/native_fs.h"

namespace tvx {

extern const char kLangUsage[] =
    "tvx lang [NAME] [--json]\n"
    "Shows the language in force and its file: the name, the file's native path and 'present'\n"
    "or 'missing'. Without a choice in Lang/Lang.ini the language follows the system's, and\n"
    "Lang.ini is written with it. With NAME (a language file's name without '.ini', as\n"
    "ENGLISH or CHINESE_SIMPLIFIED), writes the choice into Lang.ini; a name without a file in\n"
    "the language folder is refused.";

int RunLang(CommandEnv& env, std::vector<std::string>& args) {
  // At most one language name is taken; the second argument is the one named as unexpected.
  if (args.size() > 1) throw UsageError("unexpected argument '" + args[1] + "'");
  const std::string& folder = env.program_folder();
  if (args.size() == 1) {
    const std::string& name = args.front();
    // The name is checked before it becomes part of a file name, and only then is the language
    // folder searched for it.
    if (!IsValidLanguageName(name)) throw UsageError("'" + name + "' is not a language name");
    // The file is searched for without regard to letter case. Its name must be a regular file; a
    // folder or any other kind of entry is refused.
    std::string file = FindEntryNoCase(LanguageFolder(folder), name + ".ini");
    if (NativeEntryKind(file) != EntryKind::kRegular) {
      throw Error("there is no language file " + file);
    }
    // The choice is written only after its file was found.
    SetCurrentLanguage(folder, name);
  }
  // The report follows any change just written, so it shows the new choice. The system language id
  // is only used when Lang.ini holds no choice.
  uint16_t lang_id = env.machine().SystemDefaultLangId();
  std::string name = GetCurrentLanguage(folder, lang_id);
  std::string file = GetLanguageFileName(folder, lang_id);
  bool present = NativeEntryKind(file) == EntryKind::kRegular;
  env.Row({{"language", name}, {"file", file}, {"state", present ? "present" : "missing"}});
  return 0;
}

}  // namespace tvx
