// Reports of intercepted browser plug-in installations: the report message another program of
// the user sends to the desktop program's socket, and the pop-up it turns into while the option
// BlockPlugInstall is on.
//
// The interception itself is done by a component outside the program; on this system there is
// none the program could switch, so the option's effect inside the program is whether reports
// are shown. It is read anew for every report, so a change in the settings takes effect at once.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

class Context;
class Machine;
struct ReceivedMessage;

// The pop-up text: this prefix (with its two blanks) and the plug-in's name.
inline constexpr std::string_view kPluginReportPrefix = "截获插件  ";

// The name a report's body holds: up to its first zero byte, else the whole body (the declared
// size). 8-bit text: valid UTF-8 is kept, anything else is read as GBK.
std::string PluginNameFromReport(std::string_view body);
std::string PluginReportText(std::string_view body);

// BlockPlugInstall of UserSettings.ini (default off).
bool PluginBlockingOn(const Context& ctx);

// Shows the pop-up for a received plug-in report: only for a message the socket accepted (from
// our own user, within the size limit) of the plug-in report kind, and only while plug-in blocking
// is on. True when the pop-up was shown. Nothing is stored and nothing is answered.
bool HandlePluginReport(Context& ctx, const ReceivedMessage& message);

// Sends a report naming `name` to the desktop program of this user. Raises tvx::Error when the
// desktop program is not running or the name is over the message limit.
void SendPluginReport(const Machine& machine, std::string_view name);

}  // namespace tvx
