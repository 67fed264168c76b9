// The native HTTPS transport, on libcurl. Every request of a transport runs
// on one multi handle driven by its own thread, so requests to one server
// reuse its kept-alive connections and, where the server speaks HTTP/2, share
// one connection as streams. A body is handed to its reader through a
// buffer; while any reader is a buffer behind, the hub reads nothing more
// from the network (pausing one HTTP/2 stream would not stop its data), so
// a download of any size is held in bounded memory.
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "net/http_client.h"
#include "posix/native_path.h"

namespace kestrune {

namespace {

constexpr std::size_t kMaxBuffered = 1 << 20;
// A reader waits for this much (or the end) before it is woken, and at most
// kGatherWait for it once something is there: fewer wake-ups per byte.
constexpr std::size_t kGatherBytes = 64 * 1024;
constexpr auto kGatherWait = std::chrono::milliseconds(5);
// How long a reader waits past the request's deadline for libcurl's own
// time-out to end the transfer with its precise message.
constexpr auto kDeadlineGrace = std::chrono::milliseconds(250);

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// TLS sessions and name look-ups, shared by the requests of one transport.
// libcurl calls the lock functions from whichever thread uses a handle.
class CurlShare {
 public:
  CurlShare() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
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

class CurlRequest;

// The multi handle and the thread that drives it. Handles are added and
// removed only on that thread; requests ask for it and wake it. One mutex
// guards every request's state, the callbacks included.
class CurlHub {
 public:
  static std::shared_ptr<CurlHub> create() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    return std::shared_ptr<CurlHub>(new CurlHub(multi));
  }
  ~CurlHub() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    roomMade_.notify_all();
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }
  CurlHub(const CurlHub&) = delete;
  CurlHub& operator=(const CurlHub&) = delete;

  std::mutex& mutex() { return mutex_; }
  CURLSH* share() const { return share_.get(); }

  // The caller holds the mutex. Wakes the hub whether it waits for the
  // network or for a reader.
  void addLocked(CurlRequest* r) {
    adds_.push_back(r);
    roomMade_.notify_all();
    curl_multi_wakeup(multi_);
  }
  // A reader took from a full buffer.
  void roomMadeLocked() { roomMade_.notify_all(); }
  // Returns once the hub thread no longer touches the request's handle.
  void removeAndWait(std::unique_lock<std::mutex>& lock, CurlRequest* r);

 private:
  explicit CurlHub(CURLM* multi) : multi_(multi), share_(std::make_unique<CurlShare>()) {
    thread_ = std::thread([this] { loop(); });
  }
  void loop();
  bool anyBufferFullLocked() const;

  CURLM* multi_;
  std::unique_ptr<CurlShare> share_;
  std::mutex mutex_;
  std::condition_variable removed_;
  std::condition_variable roomMade_;
  std::vector<CurlRequest*> adds_, removes_;
  std::vector<CurlRequest*> running_;  // added and not yet removed
  std::vector<CurlRequest*> removedNow_;  // guarded; confirms removals
  bool stop_ = false;
  std::thread thread_;
};

class CurlRequest {
 public:
  explicit CurlRequest(std::shared_ptr<CurlHub> hub) : hub_(std::move(hub)), easy_(curl_easy_init()) {}
  ~CurlRequest() {
    if (added_) {
      std::unique_lock lock(hub_->mutex());
      hub_->removeAndWait(lock, this);
    }
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  Status start(const Url& url, Deadline deadline, const ByteRange& range, const std::string& caFile) {
    if (easy_ == nullptr) return fail("curl: cannot create a handle");
    deadline_ = deadline;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return fail(ErrorKind::Network, "timeout before the request was sent", {ErrorDomain::Curl, CURLE_OPERATION_TIMEDOUT});
    }
    const std::string u = url.toString();
    curl_easy_setopt(easy_, CURLOPT_URL, u.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    if (hub_->share() != nullptr) curl_easy_setopt(easy_, CURLOPT_SHARE, hub_->share());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // HTTP/2 where the server offers it; a request waits for a connection
    // that is still being set up rather than open one more beside it.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Kestrune-Launcher");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    // Behind a proxy the tunnel's own answer ("200 Connection established")
    // is not the server's: only the origin's headers reach onHeader.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    range_ = range.whole() ? std::string() : range.header().substr(6);  // libcurl adds "bytes="
    if (!range_.empty()) curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
    const std::string ca = posix::nativePath(caFile);
    if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    std::unique_lock lock(hub_->mutex());
    added_ = true;
    hub_->addLocked(this);
    return waitFor(lock, [this] { return headersDone_; });
  }

  HttpResponse response() {
    std::lock_guard lock(hub_->mutex());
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
    std::unique_lock lock(hub_->mutex());
    const std::size_t want = std::min(out.size(), kGatherBytes);
    wanted_ = 1;
    auto s = waitFor(lock, [this] { return pending() > 0; });
    if (s && pending() < want && !done_) {
      wanted_ = want;
      changed_.wait_for(lock, kGatherWait, [&] { return pending() >= want || done_; });
    }
    wanted_ = 0;
    if (!s) return std::unexpected(s.error());
    const bool wasFull = full();
    const std::size_t n = std::min(out.size(), pending());
    std::memcpy(out.data(), buffer_.data() + offset_, n);
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    if (wasFull && !full()) hub_->roomMadeLocked();
    return n;
  }
  bool full() const { return pending() >= kMaxBuffered; }

  // On the hub thread.
  CURL* easy() const { return easy_; }
  void finishedLocked(CURLcode result) {
    done_ = true;
    result_ = result;
    changed_.notify_all();
  }

 private:
  std::size_t pending() const { return buffer_.size() - offset_; }

  // Waits until `ready` holds or the transfer ended. The caller holds the lock.
  template <typename Ready>
  Status waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      if (done_) {
        if (result_ != CURLE_OK) {
          return fail(ErrorKind::Network, errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(result_),
                      {ErrorDomain::Curl, static_cast<std::int64_t>(result_)});
        }
        if (!headersDone_) return fail(ErrorKind::Network, "connection closed before the response headers");
        return {};
      }
      if (changed_.wait_until(lock, deadline_ + kDeadlineGrace) == std::cv_status::timeout && !ready() && !done_) {
        return fail(ErrorKind::Network, "timeout awaiting response", {ErrorDomain::Curl, CURLE_OPERATION_TIMEDOUT});
      }
    }
    return {};
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    const std::string_view line(data, size * n);
    const std::string_view t = trimSpace(line);
    std::lock_guard lock(r->hub_->mutex());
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
      if (r->status_ >= 200) {
        r->headersDone_ = true;
        r->changed_.notify_all();
      }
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

  // Never pauses: the hub stops reading while this buffer is full, so it
  // holds at most what one round of the hub brings on top.
  static std::size_t onData(char* data, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    const std::size_t len = size * n;
    std::lock_guard lock(r->hub_->mutex());
    r->headersDone_ = true;
    std::vector<std::uint8_t>& b = r->buffer_;
    if (r->offset_ > 0 && b.size() + len > b.capacity()) {
      // What the reader took is dropped before the buffer would grow.
      const std::size_t keep = r->pending();
      std::memmove(b.data(), b.data() + r->offset_, keep);
      b.resize(keep);
      r->offset_ = 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    b.insert(b.end(), bytes, bytes + len);
    if (r->wanted_ > 0 && r->pending() >= r->wanted_) r->changed_.notify_all();
    return len;
  }

  std::shared_ptr<CurlHub> hub_;
  CURL* easy_;
  bool added_ = false;
  Deadline deadline_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::string range_;  // kept alive for libcurl while the request runs
  // Guarded by the hub's mutex.
  std::condition_variable changed_;
  int status_ = 0;
  std::optional<std::int64_t> contentLength_;
  std::string location_;
  std::string contentRange_;
  std::string retryAfter_;
  bool headersDone_ = false;
  bool done_ = false;
  std::size_t wanted_ = 0;  // what the waiting reader waits for; 0: none waits
  CURLcode result_ = CURLE_OK;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
};

void CurlHub::removeAndWait(std::unique_lock<std::mutex>& lock, CurlRequest* r) {
  removes_.push_back(r);
  roomMade_.notify_all();
  curl_multi_wakeup(multi_);
  removed_.wait(lock, [&] { return std::find(removedNow_.begin(), removedNow_.end(), r) != removedNow_.end(); });
  removedNow_.erase(std::find(removedNow_.begin(), removedNow_.end(), r));
}

bool CurlHub::anyBufferFullLocked() const {
  return std::any_of(running_.begin(), running_.end(), [](const CurlRequest* r) { return r->full(); });
}

void CurlHub::loop() {
  std::vector<CurlRequest*> adds, removes;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A reader a whole buffer behind: nothing more is read from the network
      // until it took some (or its request goes).
      roomMade_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return stop_ || !adds_.empty() || !removes_.empty() || !anyBufferFullLocked(); });
      if (stop_) return;
      adds.swap(adds_);
      removes.swap(removes_);
    }
    // Outside the lock: adding and removing may call back.
    for (CurlRequest* r : adds) {
      const bool added = curl_multi_add_handle(multi_, r->easy()) == CURLM_OK;
      std::lock_guard lock(mutex_);
      if (added) {
        running_.push_back(r);
      } else {
        r->finishedLocked(CURLE_FAILED_INIT);
      }
    }
    if (!removes.empty()) {
      for (CurlRequest* r : removes) curl_multi_remove_handle(multi_, r->easy());
      std::lock_guard lock(mutex_);
      for (CurlRequest* r : removes) std::erase(running_, r);
      removedNow_.insert(removedNow_.end(), removes.begin(), removes.end());
      removed_.notify_all();
    }
    adds.clear();
    removes.clear();
    {
      std::lock_guard lock(mutex_);
      if (anyBufferFullLocked()) continue;
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CurlRequest* r = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
      if (r == nullptr) continue;
      std::lock_guard lock(mutex_);
      r->finishedLocked(m->data.result);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

class CurlBody final : public HttpBody {
 public:
  explicit CurlBody(std::unique_ptr<CurlRequest> r) : request_(std::move(r)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return request_->read(buf); }

 private:
  std::unique_ptr<CurlRequest> request_;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::string caFile) : caFile_((globalInit(), std::move(caFile))), hub_(CurlHub::create()) {}

  Result<HttpResponse> get(const Url& url, Deadline deadline, const ByteRange& range) override {
    if (!hub_) return fail("curl: cannot create a multi handle");
    auto request = std::make_unique<CurlRequest>(hub_);
    KESTRUNE_TRY(request->start(url, deadline, range, caFile_));
    HttpResponse r = request->response();
    r.body = std::make_unique<CurlBody>(std::move(request));
    return r;
  }

 private:
  std::string caFile_;
  // Outlives every request of this transport: each request holds it too.
  std::shared_ptr<CurlHub> hub_;
};

}  // namespace

std::shared_ptr<HttpTransport> platformTransport(const std::string& caFile) {
  return std::make_shared<CurlTransport>(caFile);
}

}  // namespace kestrune
