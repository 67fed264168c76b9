// An HTTPS transport that serves scripted responses by URL and records every request.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
  };

  class Body : public HttpBody {
   public:
    Body(std::string data, std::size_t* bytesRead, std::function<void()> onRead, std::function<void()> onClose)
        : data_(std::move(data)), bytesRead_(bytesRead), onRead_(std::move(onRead)), onClose_(std::move(onClose)) {}
    ~Body() override {
      if (onClose_) onClose_();
    }
    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
      if (onRead_) onRead_();
      const std::size_t n = std::min(buf.size(), data_.size() - pos_);
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      *bytesRead_ += n;
      return n;
    }

   private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t* bytesRead_;
    std::function<void()> onRead_;
    std::function<void()> onClose_;
  };

  Result<HttpResponse> get(const Url& url, Deadline) override {
    requests.push_back(url.toString());
    auto it = scripts.find(url.toString());
    if (it == scripts.end()) return fail("connection refused");
    HttpResponse r;
    r.status = it->second.status;
    r.contentLength = it->second.declared;
    r.location = it->second.location;
    r.body = std::make_unique<Body>(it->second.body, &bytesRead, onRead, onClose);
    return r;
  }

  void serve(const std::string& url, std::string body) { scripts[url] = Script{200, std::move(body), {}, ""}; }

  std::map<std::string, Script> scripts;
  std::vector<std::string> requests;
  std::size_t bytesRead = 0;
  // Called at the start of every body read, and whenever the caller closes a body.
  std::function<void()> onRead;
  std::function<void()> onClose;
};

}  // namespace kestrune::testing
