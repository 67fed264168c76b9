// The native HTTPS transport, on libcurl. The body is pulled through the
// multi interface, so a download of any size is held in bounded memory.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "net/http_client.h"
#include "posix/native_path.h"

namespace kestrune {

namespace {

constexpr std::size_t kMaxBuffered = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the requests of one transport share: the connection cache (kept-alive
// connections are reused by later requests), TLS sessions and name look-ups.
// libcurl calls the lock functions from whichever thread uses a handle.
class CurlShare {
 public:
  CurlShare() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~CurlShare() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexFor(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<CurlShare*>(self)->mutexFor(data).unlock(); }
  std::mutex& mutexFor(curl_lock_data data) {
    return mutexes_[static_cast<std::size_t>(data) < std::size(mutexes_) ? static_cast<std::size_t>(data) : 0];
  }

  CURLSH* share_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

class CurlRequest {
 public:
  CurlRequest() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~CurlRequest() {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  Status start(const Url& url, Deadline deadline, std::int64_t rangeFrom, const std::string& caFile,
               std::shared_ptr<CurlShare> share) {
    share_ = std::move(share);
    if (easy_ == nullptr || multi_ == nullptr) return fail("curl: cannot create a handle");
    deadline_ = deadline;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail("timeout before the request was sent");
    const std::string u = url.toString();
    curl_easy_setopt(easy_, CURLOPT_URL, u.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    if (share_ && share_->get() != nullptr) curl_easy_setopt(easy_, CURLOPT_SHARE, share_->get());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Kestrune-Launcher");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    range_ = rangeFrom > 0 ? std::to_string(rangeFrom) + "-" : std::string();
    if (!range_.empty()) curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
    const std::string ca = posix::nativePath(caFile);
    if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("curl: cannot start the request");
    return pump([this] { return headersDone_; });
  }

  HttpResponse response() const {
    HttpResponse r;
    r.status = status_;
    r.contentLength = contentLength_;
    r.location = location_;
    r.contentRange = contentRange_;
    r.retryAfter = retryAfter_;
    return r;
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    if (auto s = pump([this] { return pending() > 0; }); !s) return std::unexpected(s.error());
    const std::size_t n = std::min(out.size(), pending());
    std::memcpy(out.data(), buffer_.data() + offset_, n);
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
    }
    return n;
  }

 private:
  std::size_t pending() const { return buffer_.size() - offset_; }

  // Drives the transfer until `ready` holds or the transfer ends.
  template <typename Ready>
  Status pump(Ready ready) {
    while (!ready()) {
      if (done_) {
        if (result_ != CURLE_OK) return fail(errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(result_));
        if (!headersDone_) return fail("connection closed before the response headers");
        return {};
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = m->data.result;
        }
      }
      if (ready() || done_) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_ + std::chrono::milliseconds(250)) return fail("timeout awaiting response");
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 100)), nullptr);
    }
    return {};
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    const std::string_view line(data, size * n);
    const std::string_view t = trimSpace(line);
    if (t.starts_with("HTTP/")) {
      // A new response (after an interim 1xx one): start over.
      r->status_ = 0;
      r->contentLength_.reset();
      r->location_.clear();
      r->contentRange_.clear();
      r->retryAfter_.clear();
      const std::size_t sp = t.find(' ');
      if (sp != std::string_view::npos) r->status_ = std::atoi(std::string(t.substr(sp + 1, 3)).c_str());
    } else if (t.empty()) {
      if (r->status_ >= 200) r->headersDone_ = true;
    } else if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
      const std::string name = asciiLower(trimSpace(t.substr(0, colon)));
      const std::string_view value = trimSpace(t.substr(colon + 1));
      if (name == "content-length") {
        try {
          r->contentLength_ = std::stoll(std::string(value));
        } catch (...) {
          r->contentLength_.reset();
        }
      } else if (name == "location") {
        r->location_ = std::string(value);
      } else if (name == "content-range") {
        r->contentRange_ = std::string(value);
      } else if (name == "retry-after") {
        r->retryAfter_ = std::string(value);
      }
    }
    return size * n;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    r->headersDone_ = true;
    if (r->pending() >= kMaxBuffered) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // redelivered once the reader caught up
    }
    r->buffer_.insert(r->buffer_.end(), data, data + size * n);
    return size * n;
  }

  // Released after the handles (the destructor's body runs first).
  std::shared_ptr<CurlShare> share_;
  CURL* easy_;
  CURLM* multi_;
  Deadline deadline_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  int status_ = 0;
  std::optional<std::int64_t> contentLength_;
  std::string location_;
  std::string contentRange_;
  std::string retryAfter_;
  std::string range_;  // kept alive for libcurl while the request runs
  bool headersDone_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
};

class CurlBody final : public HttpBody {
 public:
  explicit CurlBody(std::unique_ptr<CurlRequest> r) : request_(std::move(r)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return request_->read(buf); }

 private:
  std::unique_ptr<CurlRequest> request_;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::string caFile) : caFile_((globalInit(), std::move(caFile))), share_(std::make_shared<CurlShare>()) {}

  Result<HttpResponse> get(const Url& url, Deadline deadline, std::int64_t rangeFrom) override {
    auto request = std::make_unique<CurlRequest>();
    if (auto s = request->start(url, deadline, rangeFrom, caFile_, share_); !s) return std::unexpected(s.error());
    HttpResponse r = request->response();
    r.body = std::make_unique<CurlBody>(std::move(request));
    return r;
  }

 private:
  std::string caFile_;
  // Outlives every request of this transport: each body holds it too.
  std::shared_ptr<CurlShare> share_;
};

}  // namespace

std::shared_ptr<HttpTransport> platformTransport(const std::string& caFile) {
  return std::make_shared<CurlTransport>(caFile);
}

}  // namespace kestrune
