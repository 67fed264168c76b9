// The local HTTPS test servers started by tests/servers/start-servers.sh.
#pragma once

#include <string>

namespace kestrune::testing {

struct TestServers {
  std::string dir;  // where the servers keep their files (CA, site root)
  int nginxPort = 0;
  int faultPort = 0;
  int roguePort = 0;
  bool ok() const { return nginxPort > 0 && faultPort > 0 && roguePort > 0; }
};

// Reads KESTRUNE_TEST_SERVERS/ports.env; ok() is false when it is missing.
TestServers testServers();

}  // namespace kestrune::testing
