/*
 * Turns received plug-in report messages into pop-ups and sends such reports. A received message
 * passes through HandlePluginReport, which checks its status, its kind and the current setting
 * before building the text with PluginReportText. SendPluginReport is the sending side: it writes
 * the name as the body of the same message kind to this machine's control socket.
 */
#include "guard/plugin_report.h"

#include "base/context.h"
#include "base/ui.h"
#include "config/messages.h"
#include "config/settings.h"
#include "platform/control_socket.h"
#include "platform/text.h"

namespace tvx {
namespace {}  // namespace

std::string PluginNameFromReport(std::string_view body) {
  // find returns npos when the body has no zero byte, and substr then keeps the whole body; for
  // example "abc\0junk" gives "abc".
  std::string_view name = body.substr(0, body.find('\0'));
  return IsValidUtf8(name) ? std::string(name) : DecodeGbk(name);
}

std::string PluginReportText(std::string_view body) {
  return std::string(kPluginReportPrefix) + PluginNameFromReport(body);
}

bool PluginBlockingOn(const Context& ctx) { return ReadSetting(ctx, kBlockPlugInstall) != 0; }

bool HandlePluginReport(Context& ctx, const ReceivedMessage& message) {
  if (message.status != ReceiveStatus::kAccepted) return false;
  if (message.kind != static_cast<uint16_t>(ControlKind::kPluginReport)) return false;
  // The setting is checked last, after the cheap checks on the message itself.
  if (!PluginBlockingOn(ctx)) return false;
  ctx.ui().ShowPopup(GetLangString(ctx, Msg::kTitle), PluginReportText(message.body));
  return true;
}

void SendPluginReport(const Machine& machine, std::string_view name) {
  SendControlMessage(ControlSocketPath(machine), ControlKind::kPluginReport, name);
}

}  // namespace tvx
