// The Windows HTTPS transport, on WinHTTP: the system's TLS, certificate
// store and proxy settings. Redirects are never followed here.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <mutex>

#include "net/http_client.h"
#include "win32/handle.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

using InternetHandle = win32::UniqueNullable<HINTERNET, &::WinHttpCloseHandle>;

// WinHTTP's own error texts live in winhttp.dll.
Error winhttpError(std::string_view what) {
  const DWORD code = ::GetLastError();
  // Wine reports a WinHTTP time-out as the socket error WSAETIMEDOUT (10060).
  if (code == ERROR_WINHTTP_TIMEOUT || code == 10060) return Error(std::string(what) + ": the operation timed out");
  if (code >= 12000 && code < 13000) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                     nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = win32::narrow(std::wstring_view(buf, n));
    if (buf != nullptr) ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "WinHTTP error " + std::to_string(code);
    return Error(std::string(what) + ": " + text);
  }
  return win32::errorFromCode(what, code);
}

DWORD remainingMs(Deadline deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return ms <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF));
}

// Bounds every wait of the request by what is left of the deadline.
bool applyTimeouts(HINTERNET request, DWORD ms) {
  const int t = static_cast<int>(std::max<DWORD>(ms, 1));
  if (!::WinHttpSetTimeouts(request, t, t, t, t)) return false;
  DWORD v = static_cast<DWORD>(t);
  return ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
}

class WinHttpBody final : public HttpBody {
 public:
  WinHttpBody(InternetHandle connect, InternetHandle request, Deadline deadline)
      : connect_(std::move(connect)), request_(std::move(request)), deadline_(deadline) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    const DWORD ms = remainingMs(deadline_);
    if (ms == 0) return fail("read: the operation timed out");
    if (!applyTimeouts(request_.get(), ms)) return std::unexpected(winhttpError("read"));
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 20));
    if (!::WinHttpReadData(request_.get(), buf.data(), want, &got)) return std::unexpected(winhttpError("read"));
    return static_cast<std::size_t>(got);
  }

 private:
  InternetHandle connect_;
  InternetHandle request_;
  Deadline deadline_;
};

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport()
      : session_(::WinHttpOpen(L"Kestrune-Launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)) {}

  Result<HttpResponse> get(const Url& url, Deadline deadline) override {
    if (!session_) return std::unexpected(winhttpError("winhttp"));
    if (url.scheme != "https") return fail("unsupported protocol scheme \"" + url.scheme + "\"");
    const DWORD ms = remainingMs(deadline);
    if (ms == 0) return fail("the operation timed out");
    InternetHandle connect(::WinHttpConnect(session_.get(), win32::wide(url.host).c_str(),
                                            static_cast<INTERNET_PORT>(url.effectivePort()), 0));
    if (!connect) return std::unexpected(winhttpError("connect"));
    InternetHandle request(::WinHttpOpenRequest(connect.get(), L"GET", win32::wide(url.target()).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return std::unexpected(winhttpError("request"));
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !applyTimeouts(request.get(), ms)) {
      return std::unexpected(winhttpError("request"));
    }
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return std::unexpected(winhttpError("send"));
    }
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return std::unexpected(winhttpError("response"));

    HttpResponse r;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(winhttpError("response"));
    }
    r.status = static_cast<int>(status);
    if (auto len = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        r.contentLength = std::stoll(*len);
      } catch (...) {
      }
    }
    r.location = header(request.get(), WINHTTP_QUERY_LOCATION).value_or("");
    r.body = std::make_unique<WinHttpBody>(std::move(connect), std::move(request), deadline);
    return r;
  }

 private:
  static std::optional<std::string> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    buf.resize(size / sizeof(wchar_t));
    return win32::narrow(buf);
  }

  InternetHandle session_;
};

}  // namespace

std::shared_ptr<HttpTransport> platformTransport(const std::string& /*caFile*/) {
  // Windows trusts its own certificate store; there is no switch to turn checks off.
  static std::shared_ptr<HttpTransport> shared = std::make_shared<WinHttpTransport>();
  return shared;
}

}  // namespace kestrune
