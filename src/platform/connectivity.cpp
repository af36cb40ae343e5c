/*
 * Decides whether the machine likely reaches the internet. It looks for a default route in the
 * kernel's IPv4 and IPv6 route tables, then falls back to asking nmcli. The table parsers take the
 * file text as a string_view, split it into lines and whitespace-separated fields, and accept a
 * line that describes a default route that is up and not a reject route.
 */
#include "platform/connectivity.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/spawn.h"

namespace tvx {

namespace {

// Route flags of <linux/route.h> (also those of the IPv6 table).
constexpr unsigned long kRouteUp = 0x0001;
// Lines with this flag set are not counted as usable, even when they are up.
constexpr unsigned long kRouteReject = 0x0200;

// The proc tables are small; a cap keeps a strange system from making us read forever.
constexpr size_t kMaxRouteTable = 1 << 20;

// Splits on runs of spaces and tabs and drops empty fields, so "a  b\t" gives {"a", "b"}. The
// views point into `line`.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// Parses hex with no prefix. More than 16 digits is rejected, so the value fits in 64 bits. "0003"
// gives 3; an empty string or "0x3" gives nullopt.
std::optional<unsigned long> ParseHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value;
}

// An empty field is not all zeros, so a short or blank line cannot pass as a default destination.
bool IsAllZeros(std::string_view text) {
  return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

// Example: flags "0003" (up plus gateway) passes, "0001" passes, and "0201" fails on the reject
// bit.
bool IsUsableRoute(std::string_view flags_text) {
  std::optional<unsigned long> flags = ParseHex(flags_text);
  return flags && (*flags & kRouteUp) != 0 && (*flags & kRouteReject) == 0;
}

// Runs `test` on the fields of each '\n'-separated line and stops at the first match. A final line
// without a newline is still tested.
template <typename LineTest>
bool AnyLine(std::string_view table, LineTest test) {
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    if (test(Fields(table.substr(pos, end - pos)))) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

// A default route has destination and mask both all zeros and does not go through loopback.
bool HasIpv4DefaultRoute(std::string_view proc_net_route) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the heading line fails the test.
  return AnyLine(proc_net_route, [](const std::vector<std::string_view>& f) {
    // Requires eight fields so f[7] exists. The heading line fails because "Destination" is not
    // all zeros.
    return f.size() >= 8 && f[0] != "lo" && IsAllZeros(f[1]) && IsAllZeros(f[7]) &&
           IsUsableRoute(f[3]);
  });
}

// IPv6 rows carry the destination as 32 hex digits and its prefix length as hex, so "::/0" shows
// as all-zero digits with length "00".
bool HasIpv6DefaultRoute(std::string_view proc_net_ipv6_route) {
  // dest dest_len src src_len next_hop metric refcnt use flags iface
  return AnyLine(proc_net_ipv6_route, [](const std::vector<std::string_view>& f) {
    // Requires ten fields so f[9], the interface name, exists.
    return f.size() >= 10 && f[9] != "lo" && IsAllZeros(f[0]) && IsAllZeros(f[1]) &&
           IsUsableRoute(f[8]);
  });
}

// Checks the first word of nmcli's output.
bool NmcliReportsConnectivity(std::string_view output) {
  // With no whitespace, `end` is npos and substr takes the whole output.
  size_t end = output.find_first_of(" \t\r\n");
  std::string_view state = output.substr(0, end);
  // "portal" and "limited" count as connected along with "full"; "none" and "unknown" do not.
  return state == "full" || state == "limited" || state == "portal";
}

// Tries the cheap route-table reads first and runs nmcli only when neither table shows a default
// route.
bool IsInternetConnected() {
  // A table that cannot be read is skipped and does not end the check.
  std::optional<std::string> v4 = ReadFileContent("/proc/net/route", kMaxRouteTable);
  if (v4 && HasIpv4DefaultRoute(*v4)) return true;
  std::optional<std::string> v6 = ReadFileContent("/proc/net/ipv6_route", kMaxRouteTable);
  if (v6 && HasIpv6DefaultRoute(*v6)) return true;
  // Without nmcli and without a default route, the answer is not connected.
  if (!ProgramExists("nmcli")) return false;
  // nmcli gets five seconds, so a hung network manager delays the answer by at most that long.
  ProgramResult nm = RunProgram({"nmcli", "networking", "connectivity"}, std::chrono::seconds(5));
  // Not starting, timing out or a nonzero exit all count as not connected, whatever the output
  // says.
  return nm.started && !nm.timed_out && nm.exit_code == 0 && NmcliReportsConnectivity(nm.output);
}

}  // namespace tvx
