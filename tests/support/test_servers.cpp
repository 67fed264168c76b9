/*
 * Turns the folder named by KESTRUNE_TEST_SERVERS into what tests need to reach the local servers.
 * testServers() reads the KEY=VALUE lines of ports.env there, and transport() later takes the CA
 * file from the same folder. Nothing here reports a failure: a port that was not read stays 0, and
 * ok() checks four of them.
 */
#include "support/test_servers.h"

#include "base/text.h"
#include "base/win_path.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune::testing {

TestServers testServers() {
  TestServers s;
  auto dir = env::getEnv("KESTRUNE_TEST_SERVERS");
  if (!dir || dir->empty()) return s;
  s.dir = *dir;
#ifdef _WIN32
  // Under Wine a host path such as "/tmp/s" is reached through drive Z:, which maps the host's
  // root by default.
  if (s.dir.front() == '/') s.dir = "Z:" + winpath::clean(s.dir);
#endif
  auto text = fs::readFile(winpath::join(s.dir, "ports.env"));
  if (!text) return s;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, nl));
    // A last line without a line break empties rest, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    // atoi gives 0 for text that is no number, the same as a port not listed.
    const int value = std::atoi(std::string(line.substr(eq + 1)).c_str());
    if (key == "KESTRUNE_TEST_NGINX_PORT") s.nginxPort = value;
    if (key == "KESTRUNE_TEST_FAULT_PORT") s.faultPort = value;
    if (key == "KESTRUNE_TEST_ROGUE_PORT") s.roguePort = value;
    if (key == "KESTRUNE_TEST_SILENT_PORT") s.silentPort = value;
    if (key == "KESTRUNE_TEST_PROXY_PORT") s.proxyPort = value;
    if (key == "KESTRUNE_TEST_TINYPROXY_PORT") s.tinyproxyPort = value;
    if (key == "KESTRUNE_TEST_RELAY_PORT") s.relayPort = value;
    if (key == "KESTRUNE_TEST_DELAY_PORT") s.delayPort = value;
  }
  return s;
}

std::shared_ptr<HttpTransport> TestServers::transport() const {
#ifdef _WIN32
  return platformTransport();
#else
  return platformTransport(winpath::join(dir, "ca.pem"));
#endif
}

}  // namespace kestrune::testing
