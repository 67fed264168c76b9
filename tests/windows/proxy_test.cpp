// The launcher's HTTPS goes through the proxy the user set. Under Wine the
// WinHTTP proxy of the private prefix is set to the test proxy for the
// duration of a test, and the proxy's log tells which tunnels it opened.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <sstream>

#include "base/win_path.h"
#include "net/http_client.h"
#include "updater/install/install.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "win32/wide.h"
#include "win32/winhttp_transport.h"

namespace kestrune {
namespace {

// The prefix's WinHTTP proxy set to the test proxy, restored afterwards.
class ScopedWinHttpProxy {
 public:
  explicit ScopedWinHttpProxy(const std::wstring& proxy) {
    saved_ = ::WinHttpGetDefaultProxyConfiguration(&old_) != FALSE;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<wchar_t*>(proxy.c_str());
    set_ = ::WinHttpSetDefaultProxyConfiguration(&info) != FALSE;
  }
  ~ScopedWinHttpProxy() {
    if (saved_) {
      ::WinHttpSetDefaultProxyConfiguration(&old_);
      if (old_.lpszProxy != nullptr) ::GlobalFree(old_.lpszProxy);
      if (old_.lpszProxyBypass != nullptr) ::GlobalFree(old_.lpszProxyBypass);
    } else {
      WINHTTP_PROXY_INFO none{};
      none.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
      ::WinHttpSetDefaultProxyConfiguration(&none);
    }
  }
  bool set() const { return set_; }

 private:
  WINHTTP_PROXY_INFO old_{};
  bool saved_ = false;
  bool set_ = false;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok() && servers.proxyPort > 0) << "the test servers are not running";
    testing::writeTestFile(winpath::join(winpath::join(servers.dir, "site"), "proxy-test.txt"), "through the proxy\n");
  }
  // Tunnels the proxy opened to nginx so far.
  int tunnelsToNginx() const {
    const auto log = testing::readTestFile(winpath::join(servers.dir, "proxy.log")).value_or("");
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "CONNECT localhost:" + std::to_string(servers.nginxPort)) ++n;
    }
    return n;
  }
  Result<Bytes> fetchWith(std::shared_ptr<HttpTransport> transport) {
    HttpClient client(std::move(transport), std::chrono::seconds(20));
    return getLimited(client, servers.nginxSite() + "/proxy-test.txt", 1000);
  }

  testing::TestServers servers;
};

// A whole update through the proxy: Windows before 8.1 (and Wine, see below)
// take the proxy from here.
TEST_F(ProxyTest, AnUpdateGoesThroughTheConfiguredWinHttpProxy) {
  // The proxy named by address: Wine opens no tunnel when the proxy's host
  // name equals the site's ("localhost") and speaks TLS to the proxy itself.
  ScopedWinHttpProxy proxy(L"127.0.0.1:" + std::to_wstring(servers.proxyPort));
  ASSERT_TRUE(proxy.set());
  testing::TempDir root;
  PatchEnv env;
  env.clientRoot = root.path();
  env.config.ManifestURL = servers.nginxSite() + "/patch/manifest.json";
  env.config.SignatureURL = servers.nginxSite() + "/patch/manifest.sig";
  env.config.FilesBaseURL = servers.nginxSite() + "/patch/files/";
  env.transport = win32::makeWinHttpTransport(win32::ProxySettings::Configured);
  const int before = tunnelsToNginx();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(winpath::join(root.path(), "system\\data.bin")),
            testing::readTestFile(winpath::join(servers.dir, "published-client\\system\\data.bin")));
  EXPECT_GE(tunnelsToNginx(), before + 1) << "the update did not go through the proxy";
}

// The launcher's own sessions ask for the automatic proxy. Windows 8.1 and
// later follow the user's settings with it. Wine 8 accepts the type but
// connects directly, whatever proxy is set; the test records which it did.
TEST_F(ProxyTest, TheLaunchersSessionFetchesWithTheAutomaticProxySettings) {
  ScopedWinHttpProxy proxy(L"127.0.0.1:" + std::to_wstring(servers.proxyPort));
  ASSERT_TRUE(proxy.set());
  const int before = tunnelsToNginx();
  auto r = fetchWith(win32::makeWinHttpTransport(win32::ProxySettings::Automatic));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(std::string(r->begin(), r->end()), "through the proxy\n");
  RecordProperty("automatic_session_used_the_configured_proxy", tunnelsToNginx() > before ? "yes" : "no");
}

}  // namespace
}  // namespace kestrune
