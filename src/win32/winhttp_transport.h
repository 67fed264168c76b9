// The WinHTTP transport's proxy choice, for the tests of the Windows build.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace kestrune::win32 {

enum class ProxySettings {
  // The system's automatic proxy (Windows settings, auto-detection, PAC
  // scripts) where Windows has it, 8.1 and later; else as Configured.
  Automatic,
  // The proxy configured for WinHTTP itself (netsh winhttp set proxy).
  Configured,
};

// A transport with its own WinHTTP session. platformTransport() is one of
// these, with the automatic settings, shared by the whole process.
std::shared_ptr<HttpTransport> makeWinHttpTransport(ProxySettings proxy);

}  // namespace kestrune::win32
