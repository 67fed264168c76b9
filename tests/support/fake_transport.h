// An HTTPS transport that serves scripted responses by URL and records every request.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace kestrune::testing {

class FakeTransport : public HttpTransport {
 public:
  struct Script {
    int status = 200;
    std::string body;
    std::optional<std::int64_t> declared;
    std::string location;
    // Answers a range request with 206 and the rest of the body.
    bool ranges = false;
    // Answers a range request with 206, the rest of the body and this
    // Content-Range, right or wrong.
    std::optional<std::string> contentRange;
    // Answers every range request with 416 (Range Not Satisfiable).
    bool refuseRanges = false;
    // The connection drops after this many body bytes, for the next
    // `dropTimes` answers.
    std::optional<std::size_t> dropAfter;
    int dropTimes = 1;
    // The first requests are answered with this status (429, 503) and
    // Retry-After value, this many times.
    int failuresBefore = 0;
    int failureStatus = 429;
    std::string retryAfter;
    // Every request fails with this error, before any answer.
    std::optional<Error> fails;
  };

  class Body : public HttpBody {
   public:
    Body(std::string data, std::size_t* bytesRead, std::function<void()> onRead, std::function<void()> onClose,
         std::mutex* mu)
        : data_(std::move(data)),
          bytesRead_(bytesRead),
          onRead_(std::move(onRead)),
          onClose_(std::move(onClose)),
          mu_(mu) {}
    ~Body() override {
      if (onClose_) onClose_();
    }
    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
      if (onRead_) onRead_();
      std::size_t n = std::min(buf.size(), data_.size() - pos_);
      if (dropAfter_) {
        if (pos_ >= *dropAfter_) return fail(ErrorKind::Network, "connection reset by peer");
        n = std::min(n, *dropAfter_ - pos_);
      }
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      std::lock_guard lock(*mu_);
      *bytesRead_ += n;
      return n;
    }
    std::optional<std::size_t> dropAfter_;

   private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t* bytesRead_;
    std::function<void()> onRead_;
    std::function<void()> onClose_;
    std::mutex* mu_;
  };

  // Safe to call from several tasks at once; the scripts are read under the
  // same lock.
  Result<HttpResponse> get(const Url& url, Deadline, const ByteRange& range) override {
    std::lock_guard lock(mu);
    requests.push_back(url.toString());
    const std::int64_t rangeFrom = range.first;
    ranges.push_back(rangeFrom);
    rangeEnds.push_back(range.last.value_or(-1));
    auto it = scripts.find(url.toString());
    if (it == scripts.end()) return fail(ErrorKind::Network, "connection refused");
    Script& script = it->second;
    if (script.fails) return std::unexpected(*script.fails);
    HttpResponse r;
    r.status = script.status;
    r.contentLength = script.declared;
    r.location = script.location;
    std::string body = script.body;
    if (!range.whole() && script.refuseRanges) {
      r.status = 416;
      body.clear();
      r.contentLength = 0;
    } else if (!range.whole() && (script.ranges || script.contentRange) &&
               static_cast<std::size_t>(rangeFrom) < script.body.size()) {
      const std::size_t last =
          std::min<std::size_t>(static_cast<std::size_t>(range.last.value_or(-1)), script.body.size() - 1);
      r.status = 206;
      r.contentRange = script.contentRange.value_or("bytes " + std::to_string(rangeFrom) + "-" + std::to_string(last) +
                                                    "/" + std::to_string(script.body.size()));
      body = script.body.substr(static_cast<std::size_t>(rangeFrom), last + 1 - static_cast<std::size_t>(rangeFrom));
      r.contentLength = static_cast<std::int64_t>(body.size());
    }
    if (script.failuresBefore > 0) {
      --script.failuresBefore;
      r.status = script.failureStatus;
      r.retryAfter = script.retryAfter;
      body.clear();
      r.contentLength = 0;
    }
    auto b = std::make_unique<Body>(std::move(body), &bytesRead, onRead, onClose, &mu);
    b->dropAfter_ = script.dropAfter;
    if (script.dropAfter && --script.dropTimes <= 0) script.dropAfter.reset();
    r.body = std::move(b);
    return r;
  }

  void serve(const std::string& url, std::string body) { scripts[url] = Script{200, std::move(body), {}, ""}; }

  std::mutex mu;
  std::map<std::string, Script> scripts;
  std::vector<std::string> requests;
  std::vector<std::int64_t> ranges;     // the range start of each request, 0 for none
  std::vector<std::int64_t> rangeEnds;  // the range end of each request, -1 for none
  std::size_t bytesRead = 0;
  // Called at the start of every body read, and whenever the caller closes a body.
  std::function<void()> onRead;
  std::function<void()> onClose;
};

}  // namespace kestrune::testing
