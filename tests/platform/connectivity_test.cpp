/*
 * Feeds route-table text and nmcli connectivity replies to the connectivity checks, and expects
 * one verdict per case. Each IPv4 case follows the heading row, which the parser must skip. The
 * IPv4 cases differ by interface, destination and flags. The IPv6 cases mix a usable default route
 * with one the checker must pass over.
 */
#include "platform/connectivity.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

constexpr char kRouteHeading[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(ConnectivityTest, FindsAUsableIpv4DefaultRoute) {
  struct Case {
    const char* routes;
    bool connected;
  };
  const Case cases[] = {
      {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      // A default route through a device without a gateway (a VPN, a modem).
      {"ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      {"eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false},
      {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", false},  // not up
      {"eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", false},  // reject
      {"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", false},
      {"", false},
  };
  // Each row is appended to the heading, so the parser always sees a full table. The empty row
  // checks that a heading alone means no route.
  for (const Case& c : cases) {
    EXPECT_EQ(HasIpv4DefaultRoute(std::string(kRouteHeading) + c.routes), c.connected) << c.routes;
  }
}

TEST(ConnectivityTest, FindsAUsableIpv6DefaultRouteButNotTheKernelsUnreachableOne) {
  const char* unreachable =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  const char* link_local =
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";
  const char* via_gateway =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000003 00000000 00000003     eth0\n";
  // The unreachable entry alone, beside a link-local route, is no usable default. The second call
  // shows that the gateway route is found wherever it sits among the lines.
  EXPECT_FALSE(HasIpv6DefaultRoute(std::string(unreachable) + link_local));
  EXPECT_TRUE(HasIpv6DefaultRoute(std::string(link_local) + via_gateway + unreachable));
}

TEST(ConnectivityTest, NetworkManagerConnectedStates) {
  for (const char* state : {"full\n", "limited\n", "portal\n"}) {
    EXPECT_TRUE(NmcliReportsConnectivity(state)) << state;
  }
  // An empty reply counts as offline, and so does a word that merely begins with a connected state
  // name.
  for (const char* state : {"none\n", "unknown\n", "", "fully\n"}) {
    EXPECT_FALSE(NmcliReportsConnectivity(state)) << state;
  }
}

}  // namespace
}  // namespace tvx
