// Whether the machine has a network connection, as a desktop program asks before it tries to
// reach a service: a default route of the system, or NetworkManager reporting connectivity.
#pragma once

#include <string_view>

namespace tvx {

// True when the system has a usable default route (IPv4 or IPv6), or when NetworkManager says
// the machine is connected to a network (even one without a way to the internet, as the
// Windows connection state counts a local network).
bool IsInternetConnected();

// A default route among the lines of /proc/net/route: destination and mask 0, route up, not a
// reject route.
bool HasIpv4DefaultRoute(std::string_view proc_net_route);
// The same for /proc/net/ipv6_route (::/0), where the kernel keeps an unreachable ::/0 on lo.
bool HasIpv6DefaultRoute(std::string_view proc_net_ipv6_route);
// The answer of `nmcli networking connectivity`: "full", "limited" and "portal" are connected.
bool NmcliReportsConnectivity(std::string_view output);

}  // namespace tvx
