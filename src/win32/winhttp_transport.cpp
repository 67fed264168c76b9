// The Windows HTTPS transport, on WinHTTP: the system's TLS, certificate
// store and proxy settings. Redirects are never followed here.
//
// WinHTTP runs in its asynchronous mode so that one deadline bounds the whole
// request: every step is started, then waited for until the deadline at most.
// WinHTTP's own time-outs restart with every step (and with every byte that
// arrives), so a server that drips its headers a byte at a time would hold a
// synchronous request for ever.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "net/http_client.h"
#include "win32/handle.h"
#include "win32/system_error.h"
#include "win32/wide.h"
#include "win32/winhttp_transport.h"

namespace kestrune {

namespace {

using InternetHandle = win32::UniqueNullable<HINTERNET, &::WinHttpCloseHandle>;

constexpr DWORD kReadChunk = 1u << 20;

// A request that failed: whatever the code, a network failure (the server
// may answer the next attempt), with the code it failed with. WinHTTP's own
// error texts live in winhttp.dll.
Error winhttpError(std::string_view what, DWORD code) {
  const auto network = [code](std::string text) {
    const ErrorDomain domain = code >= 12000 && code < 13000   ? ErrorDomain::WinHttp
                               : code >= 10000 && code < 12000 ? ErrorDomain::Wsa
                                                               : ErrorDomain::Win32;
    return Error(ErrorKind::Network, std::move(text), {domain, static_cast<std::int64_t>(code)});
  };
  // Wine reports a WinHTTP time-out as the socket error WSAETIMEDOUT (10060).
  if (code == ERROR_WINHTTP_TIMEOUT || code == 10060) return network(std::string(what) + ": the operation timed out");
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
    return network(std::string(what) + ": " + text);
  }
  return network(win32::errorFromCode(what, code).message());
}

Error timedOut(std::string_view what) {
  return Error(ErrorKind::Network, std::string(what) + ": the operation timed out",
               {ErrorDomain::WinHttp, ERROR_WINHTTP_TIMEOUT});
}

DWORD remainingMs(Deadline deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return ms <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF));
}

// WinHTTP's own time-outs, set to what is left before every step, only so
// that its workers give up soon after the caller has.
void applyTimeouts(HINTERNET request, DWORD ms) {
  const int t = static_cast<int>(std::max<DWORD>(ms, 1));
  ::WinHttpSetTimeouts(request, t, t, t, t);
  DWORD v = static_cast<DWORD>(t);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
}

// What the status callback reports for one request. It lives until WinHTTP
// says the request handle is closing, which may come after the caller has
// given up on a step; the buffer that WinHTTP reads into lives here too.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  std::vector<std::uint8_t> buffer;
  // Extra request headers, which WinHTTP may read while sending.
  std::wstring headers;
  // Held for WinHTTP until the handle closes.
  std::shared_ptr<Completion> self;

  void finish(DWORD err, DWORD n) {
    {
      std::lock_guard lock(mu);
      done = true;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<Completion*>(context);
  if (c == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c->finish(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      c->finish(0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c->finish(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      c->finish(result != nullptr && result->dwError != 0 ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::shared_ptr<Completion> last;
      {
        std::lock_guard lock(c->mu);
        last = std::move(c->self);
      }
      break;  // `last` may free the record here; nothing touches it afterwards
    }
    default:
      break;
  }
}

// One request: its handles and its completion record. Closing the request
// handle cancels whatever step is still running.
class Request {
 public:
  Request(InternetHandle connect, InternetHandle request, std::shared_ptr<Completion> completion, Deadline deadline)
      : connect_(std::move(connect)),
        request_(std::move(request)),
        completion_(std::move(completion)),
        deadline_(deadline) {}
  Request(Request&&) = default;
  ~Request() {
    request_.reset();  // before its connection
    connect_.reset();
  }

  HINTERNET handle() const { return request_.get(); }
  Deadline deadline() const { return deadline_; }

  // Starts one step with `start` (false: it failed at once) and waits for
  // its completion until the deadline. The number the step reported.
  template <typename Start>
  Result<DWORD> step(std::string_view what, Start start) {
    const DWORD ms = remainingMs(deadline_);
    if (ms == 0) return std::unexpected(timedOut(what));
    applyTimeouts(request_.get(), ms);
    {
      std::lock_guard lock(completion_->mu);
      completion_->done = false;
    }
    if (!start()) return std::unexpected(failure(what, ::GetLastError()));
    std::unique_lock lock(completion_->mu);
    if (!completion_->cv.wait_until(lock, deadline_, [&] { return completion_->done; })) {
      return std::unexpected(timedOut(what));
    }
    if (completion_->error != 0) {
      const DWORD err = completion_->error;
      lock.unlock();
      return std::unexpected(failure(what, err));
    }
    return completion_->bytes;
  }

  Completion& completion() { return *completion_; }

 private:
  // Once the deadline has passed, whatever failed did so because time ran
  // out (a TLS handshake cut short reports a channel error, for instance).
  Error failure(std::string_view what, DWORD code) const {
    if (remainingMs(deadline_) == 0) return timedOut(what);
    return winhttpError(what, code);
  }

  InternetHandle connect_;
  InternetHandle request_;
  std::shared_ptr<Completion> completion_;
  Deadline deadline_;
};

class WinHttpBody final : public HttpBody {
 public:
  explicit WinHttpBody(Request request) : request_(std::move(request)) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (available_ == 0) {
      auto n = KESTRUNE_TRY(request_.step("read", [&] { return ::WinHttpQueryDataAvailable(request_.handle(), nullptr); }));
      if (n == 0) return 0;  // the body ended
      available_ = n;
    }
    Completion& c = request_.completion();
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>({buf.size(), available_, kReadChunk}));
    if (c.buffer.size() < want) c.buffer.resize(want);
    auto got = KESTRUNE_TRY(request_.step("read", [&] { return ::WinHttpReadData(request_.handle(), c.buffer.data(), want, nullptr); }));
    const DWORD n = std::min(got, want);
    std::copy_n(c.buffer.data(), n, buf.data());
    available_ -= std::min(available_, n);
    return static_cast<std::size_t>(n);
  }

 private:
  Request request_;
  DWORD available_ = 0;
};

// The session, with the user's proxy settings: the automatic proxy where
// Windows has it (WinHttpOpen refuses the type before 8.1), else the proxy
// configured for WinHTTP.
InternetHandle openSession(win32::ProxySettings proxy) {
  const DWORD flags = WINHTTP_FLAG_ASYNC;
  HINTERNET h = nullptr;
  if (proxy == win32::ProxySettings::Automatic) {
    h = ::WinHttpOpen(L"Kestrune-Launcher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, flags);
  }
  if (h == nullptr) {
    h = ::WinHttpOpen(L"Kestrune-Launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, flags);
  }
  if (h != nullptr) {
    // HTTP/2 where WinHTTP speaks it (Windows 10 1607 on): the transfers of
    // an update then share one connection as streams. Older systems and Wine
    // refuse the option and keep one kept-alive connection per transfer.
    constexpr DWORD kEnableHttpProtocol = 133;  // WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
    DWORD http2 = 0x1;                          // WINHTTP_PROTOCOL_FLAG_HTTP2
    (void)::WinHttpSetOption(h, kEnableHttpProtocol, &http2, sizeof http2);
  }
  return InternetHandle(h);
}

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(win32::ProxySettings proxy)
      : session_(openSession(proxy)), sessionError_(session_ ? 0 : ::GetLastError()) {}

  Result<HttpResponse> get(const Url& url, Deadline deadline, const ByteRange& range) override {
    if (!session_) return std::unexpected(winhttpError("winhttp", sessionError_));
    if (url.scheme != "https") return fail("unsupported protocol scheme \"" + url.scheme + "\"");
    if (remainingMs(deadline) == 0) return fail(ErrorKind::Network, "the operation timed out", {ErrorDomain::WinHttp, ERROR_WINHTTP_TIMEOUT});
    InternetHandle connect(::WinHttpConnect(session_.get(), win32::wide(url.host).c_str(),
                                            static_cast<INTERNET_PORT>(url.effectivePort()), 0));
    if (!connect) return std::unexpected(winhttpError("connect", ::GetLastError()));
    InternetHandle handle(::WinHttpOpenRequest(connect.get(), L"GET", win32::wide(url.target()).c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!handle) return std::unexpected(winhttpError("request", ::GetLastError()));

    auto completion = std::make_shared<Completion>();
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(completion.get());
    if (!::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !::WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        ::WinHttpSetStatusCallback(handle.get(), &onStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return std::unexpected(winhttpError("request", ::GetLastError()));
    }
    completion->self = completion;  // from here on WinHTTP reports until the handle closes
    Request request(std::move(connect), std::move(handle), std::move(completion), deadline);

    std::wstring& extra = request.completion().headers;
    if (!range.whole()) extra = L"Range: " + win32::wide(range.header());
    KESTRUNE_TRY(request.step("send", [&] {
      return ::WinHttpSendRequest(request.handle(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                                  extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  context);
    }));
    KESTRUNE_TRY(request.step("response", [&] { return ::WinHttpReceiveResponse(request.handle(), nullptr); }));

    HttpResponse r;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request.handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(winhttpError("response", ::GetLastError()));
    }
    r.status = static_cast<int>(status);
    if (auto len = header(request.handle(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        r.contentLength = std::stoll(*len);
      } catch (...) {
      }
    }
    r.location = header(request.handle(), WINHTTP_QUERY_LOCATION).value_or("");
    r.contentRange = header(request.handle(), WINHTTP_QUERY_CONTENT_RANGE).value_or("");
    r.retryAfter = header(request.handle(), WINHTTP_QUERY_RETRY_AFTER).value_or("");
    r.body = std::make_unique<WinHttpBody>(std::move(request));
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
  DWORD sessionError_ = 0;
};

}  // namespace

std::shared_ptr<HttpTransport> platformTransport(const std::string& /*caFile*/) {
  // Windows trusts its own certificate store; there is no switch to turn checks off.
  static std::shared_ptr<HttpTransport> shared = win32::makeWinHttpTransport(win32::ProxySettings::Automatic);
  return shared;
}

std::shared_ptr<HttpTransport> win32::makeWinHttpTransport(ProxySettings proxy) {
  return std::make_shared<WinHttpTransport>(proxy);
}

}  // namespace kestrune
