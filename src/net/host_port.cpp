/*
 * Splits an address into host and port text; neither part is checked further, so an empty or
 * non-numeric port passes through.
 */
#include "net/udp_socket.h"

namespace kestrune {

Result<HostPort> splitHostPort(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return fail("address " + std::string(address) + ": missing port");
    }
    return HostPort{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  }
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("address " + std::string(address) + ": missing port");
  // A second colon means an IPv6 address without brackets: "::1:80" is refused, because its port
  // can't be told from its last group.
  if (address.substr(0, colon).find(':') != std::string_view::npos) {
    return fail("address " + std::string(address) + ": too many colons");
  }
  return HostPort{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

}  // namespace kestrune
