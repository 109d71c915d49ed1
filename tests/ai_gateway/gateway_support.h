#pragma once
// A recording page for the gateway and fake vendors on loopback that record what they were sent.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ai_gateway/gateway.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json/value.h"
#include "support/loopback_http.h"

namespace tallow::ai_gateway::testing {

class RecordingPage final : public GatewayOutput {
 public:
  // `pieces_until_gone`: the page goes away after that many writes (none: it stays).
  explicit RecordingPage(int pieces_until_gone = -1, net::CancelFlag* cancel = nullptr)
      : left_(pieces_until_gone), cancel_(cancel) {}
  void begin(int s, std::string_view t) override {
    ++begins;
    status = s;
    type = t;
  }
  bool write(std::string_view bytes) override {
    if (left_ == 0) return false;
    body.append(bytes);
    if (left_ > 0 && --left_ == 0 && cancel_ != nullptr) cancel_->cancel();
    return true;
  }
  // The stream's events as "type:data" texts ("type" alone without data), in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t end = body.find("\n\n", at);
      const std::string event = body.substr(at, end - at);
      at = end == std::string::npos ? body.size() : end + 2;
      if (!event.starts_with("data: ")) continue;
      const json::Value v = json::parse(event.substr(6));
      std::string text(v.find("type")->as_string());
      if (const json::Value* d = v.find("data")) {
        text += ":";
        text += d->is_string() ? std::string(d->as_string()) : json::write(*d);
      }
      out.push_back(text);
    }
    return out;
  }
  std::string error() const { return std::string(json::parse(body).find("error")->as_string()); }

  int begins = 0;
  int status = 0;
  std::string type;
  std::string body;

 private:
  int left_;
  net::CancelFlag* cancel_;
};

// What a fake vendor was sent.
struct Seen {
  std::string path;
  std::string query;
  httplib::Headers headers;
  std::string body;
  std::string files;  // multipart parts: "name=filename:type:size;" or "name=value;"
  json::Value json() const { return json::parse(body); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeVendor {
 public:
  // Every POST and GET is recorded, then answered by `answer`.
  template <class F>
  explicit FakeVendor(F answer) {
    auto handler = [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        Seen s{req.path, "", req.headers, req.body, ""};
        for (const auto& [k, v] : req.params) s.query += k + "=" + v + ";";
        for (const auto& [name, f] : req.files) {
          s.files += name + "=" + (f.filename.empty() ? f.content : f.filename + ":" + f.content_type +
                                                                      ":" + std::to_string(f.content.size())) + ";";
        }
        seen_.push_back(std::move(s));
      }
      answer(req, res);
    };
    http_.server().Post(R"(/.*)", handler);
    http_.server().Get(R"(/.*)", handler);
  }
  std::string base(const std::string& path = "/v1") const { return http_.url(path); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  tallow::testing::LoopbackHttp http_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace tallow::ai_gateway::testing
