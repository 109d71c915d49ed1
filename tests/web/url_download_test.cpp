/*
 * Drives fs_download_from_url against loopback servers and checks the bytes, headers and error
 * texts that come back. The fixture registers its routes in SetUp, each shaping one kind of reply,
 * and the tests compare either the JSON form of DownloadedFile or the text of a caught Error.
 * RawServer covers the reply whose header bytes must be exact. An environment variable permits
 * loopback addresses for as long as the fixture lives, since both servers sit on loopback.
 */
#include "web/url_download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_http.h"
#include "support/scoped_env.h"

namespace tallow::web {
namespace {

using testing::LoopbackHttp;

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"a.zip\"");
      // The explicit length fixes the body at three bytes, which the tests expect back as 80, 75,
      // 3 or, in Base64, as UEsD.
      res.set_content(std::string("PK\x03", 3), "application/zip");
    });
    s.Get("/raw", [](const httplib::Request&, httplib::Response& res) {
      // The file name holds raw non-ASCII bytes. The download still succeeds, but the disposition
      // is reported as absent.
      res.set_header("Content-Disposition", "attachment; filename=\"\xE4\xBD\xA0.txt\"");
      // A chunked reply carries no Content-Length, so content_length must come back empty. The
      // provider writes three bytes at offset 0, then is called at offset 3 and ends the body.
      res.set_chunked_content_provider("", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset > 0) {
          sink.done();
          return true;
        }
        return sink.write("abc", 3);
      });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get(R"(/declared/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = std::stoull(req.matches[1]);
      res.set_content_provider(n, "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 // Sends at most 1 MiB per call, so 104857600 bytes take 100 full
                                 // chunks and the body is never built in one piece.
                                 const std::size_t chunk = std::min<std::size_t>(length, 1 << 20);
                                 return sink.write(std::string(chunk, 'z').data(), chunk);
                               });
    });
  }
  // Declared before server_, so it is constructed first and destroyed last, and the server never
  // runs without it.
  testing::ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  LoopbackHttp server_;
};

std::string error_of(const std::string& url) {
  try {
    fs_download_from_url(url);
  } catch (const Error& e) {
    // Only Error becomes a string; an exception of another type escapes and fails the test.
    return e.text();
  }
  return "no error";
}

std::string error_of_encoding(const std::string& url, const std::string& encoding) {
  try {
    fs_download_from_url(url, encoding);
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST_F(DownloaderTest, ReturnsTheBytesAndHeaders) {
  const DownloadedFile f = fs_download_from_url("  " + server_.url("/zip") + "\n");
  EXPECT_EQ(json::to_text(f),
            R"({"content_type":"application/zip","content_disposition":"attachment; )"
            R"(filename=\"a.zip\"","content_length":3,"body":[80,75,3]})");
  const DownloadedFile raw = fs_download_from_url(server_.url("/raw"));
  EXPECT_EQ(raw.content_type, "");  // sent, but empty
  EXPECT_FALSE(raw.content_disposition.has_value());
  EXPECT_FALSE(raw.content_length.has_value());
  EXPECT_EQ(raw.body, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST_F(DownloaderTest, BodyAsBase64OnRequest) {
  const DownloadedFile f = fs_download_from_url(server_.url("/zip"), "base64");
  EXPECT_EQ(json::to_text(f),
            R"({"content_type":"application/zip","content_disposition":"attachment; )"
            R"(filename=\"a.zip\"","content_length":3,"body":[],"body_base64":"UEsD"})");
  EXPECT_EQ(error_of_encoding(server_.url("/zip"), "hex"), "bodyEncoding 只支持 base64: hex");
}

// A server that answers one request with exactly `response` (the test server always names a type).
class RawServer {
 public:
  explicit RawServer(std::string response) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    // The port was left at zero, so the kernel picks a free one and getsockname is needed to learn
    // it for url().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started after listen, so a client that connects before accept runs waits in the backlog
    // instead of being refused.
    thread_ = std::thread([this, response = std::move(response)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      (void)::send(c, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread may still be blocked in accept if no client came. On Linux the shutdown of the
    // listening socket wakes it, so the join can return.
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(DownloaderTest, NoContentTypeIsAnOctetStream) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  const DownloadedFile f = fs_download_from_url(raw.url());
  EXPECT_EQ(f.content_type, "application/octet-stream");
  EXPECT_EQ(f.content_length, 1u);
}

TEST_F(DownloaderTest, FailuresInTheirOrder) {
  EXPECT_EQ(error_of(" \n"), "url 必填且非空");
  // The scheme test is case-sensitive, and the message quotes the URL after trimming.
  EXPECT_EQ(error_of(" HTTP://x/ "), "仅支持 http(s) 协议,收到: HTTP://x/");
  EXPECT_EQ(error_of("ftp://x/"), "仅支持 http(s) 协议,收到: ftp://x/");
  EXPECT_TRUE(error_of("http://").starts_with("网络请求失败: "));
  EXPECT_EQ(error_of(server_.url("/missing")), "下载失败: HTTP 404 Not Found");
  // One byte over 100 * 1048576, so the rounded size in the message equals the limit.
  EXPECT_EQ(error_of(server_.url("/declared/104857601")), "文件过大(100MB),超过上限 100MB");
  // The loopback permission does not extend to link-local addresses.
  EXPECT_EQ(error_of("http://169.254.169.254/latest/meta-data"),
            "不允许访问本机或内网地址: 169.254.169.254");
}

TEST_F(DownloaderTest, TheCapIsInclusive) {
  const DownloadedFile f = fs_download_from_url(server_.url("/declared/104857600"));
  EXPECT_EQ(f.body.size(), 104857600u);
}

}  // namespace
}  // namespace tallow::web
