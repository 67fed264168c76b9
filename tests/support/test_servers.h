// The local HTTPS test servers started by tests/servers/start-servers.sh.
#pragma once

#include <memory>
#include <string>

#include "net/http_client.h"

namespace kestrune::testing {

struct TestServers {
  std::string dir;  // where the servers keep their files (CA, site root)
  int nginxPort = 0;
  int faultPort = 0;
  int roguePort = 0;
  int silentPort = 0;  // accepts connections and never answers, not even TLS
  int proxyPort = 0;   // an HTTPS (CONNECT) proxy to this machine; dir/proxy.log lists its tunnels
  int tinyproxyPort = 0;  // tinyproxy, tunnelling to nginx only
  // A relay to nginx that cuts one connection after N bytes once N is
  // written to dir/relay.arm; nginx's requests are in dir/logs/access.log.
  int relayPort = 0;
  // A relay to nginx that delays every byte by 25 ms each way (a 50 ms
  // round trip).
  int delayPort = 0;
  bool ok() const { return nginxPort > 0 && faultPort > 0 && roguePort > 0 && silentPort > 0; }
  // "https://localhost:PORT" of each server.
  std::string nginxSite() const { return site(nginxPort); }
  std::string faultSite() const { return site(faultPort); }
  std::string rogueSite() const { return site(roguePort); }
  std::string silentSite() const { return site(silentPort); }
  std::string relaySite() const { return site(relayPort); }
  std::string delayedSite() const { return site(delayPort); }
  static std::string site(int port) { return "https://localhost:" + std::to_string(port); }
  // The platform's HTTPS transport, trusting the test CA: handed the CA file
  // natively; under Wine the CA is in the prefix's own store.
  std::shared_ptr<HttpTransport> transport() const;
};

// Reads KESTRUNE_TEST_SERVERS/ports.env; ok() is false when it is missing.
TestServers testServers();

}  // namespace kestrune::testing
