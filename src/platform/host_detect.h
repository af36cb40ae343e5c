// Where the registry stores live when the host file does not say.
#pragma once

#include <string>

namespace tvx {

// Only root can write it, as only an administrator can write HKLM.
inline constexpr char kDefaultMachineStore[] = "/var/lib/tornavex/machine.db";
// $XDG_DATA_HOME/tornavex/user.db, with ~/.local/share when XDG_DATA_HOME is unset.
std::string DefaultUserStore();

}  // namespace tvx
