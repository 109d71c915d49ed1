// The app scheme (the interface out of the asset table, answered on worker threads) and the asset
// scheme (local files the scope admits).
#include "platform/gtk/gtk_host_internal.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace tallow::platform::gtk {

std::atomic<GtkHost*> g_current_host{nullptr};

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (GtkHost* host = g_current_host.load()) {
    host->on_app_scheme(request);
  } else {
    finish_scheme_request(request, SchemeResponse{503, "text/plain", "the host has stopped", {}});
  }
}

void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (GtkHost* host = g_current_host.load()) {
    host->on_asset_scheme(request);
  } else {
    finish_scheme_request(request, SchemeResponse{503, "text/plain", "the host has stopped", {}});
  }
}

struct SchemeJob {
  std::atomic<int>* in_flight;
  SchemeHandler handler;
  std::string path;
  SchemeResponse response;
};

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  // Headers given here replace the response's own, so the type goes in as a header too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (auto& [k, v] : response.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

void scheme_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<SchemeJob*>(data);
  try {
    job->response = job->handler(job->path);
  } catch (const std::exception& e) {
    job->response = SchemeResponse{500, "text/plain", e.what(), {}};
  }
  g_task_return_boolean(task, TRUE);
}

void scheme_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
  // Module scripts and workers are fetched in CORS mode, and WebKit holds a local scheme's page
  // cross-origin to itself unless its view lets it reach its own origin: the interface's origin
  // is named.
  job->response.headers.emplace_back("Access-Control-Allow-Origin", "tallow://localhost");
  finish_scheme_request(request, std::move(job->response));
  g_object_unref(request);
  job->in_flight->fetch_sub(1);
}

void GtkHost::on_app_scheme(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (stream_handler_ && raw_path != nullptr && std::string_view(raw_path).starts_with(stream_prefix_)) {
    on_stream_scheme(request);
    return;
  }
  if (!scheme_handler_) {
    finish_scheme_request(request,
                          SchemeResponse{500, "text/plain", "asset not found: index.html", {}});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  scheme_jobs_.fetch_add(1);
  auto* job = new SchemeJob{&scheme_jobs_, scheme_handler_, path ? path : "/", {}};
  // Decompressing a large asset takes a while: keep it off the main thread.
  GTask* task = g_task_new(nullptr, nullptr, scheme_done, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<SchemeJob*>(p); });
  g_task_run_in_thread(task, scheme_worker);
  g_object_unref(task);
}

namespace {

// A request body is read this far; the handler refuses what is larger than it takes anyway.
constexpr gsize kMaxStreamedRequestBytes = gsize{128} << 20;

// A streamed answer: its head goes to WebKit on the main thread with the read end of a socket
// pair as the body, and the handler writes the body into the other end from its own thread.
// WebKit closes the read end when the page's request ends; a watcher thread sees that at once.
class GtkSchemeStream final : public SchemeStream {
 public:
  GtkSchemeStream(GtkHost& host, WebKitURISchemeRequest* request)
      : host_(host), request_(request), wake_(eventfd(0, EFD_CLOEXEC)) {}
  ~GtkSchemeStream() override {
    if (!begun_) begin(500, "text/plain");
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    if (fd_ >= 0) ::close(fd_);  // the page reads the end of the body
    if (wake_ >= 0) ::close(wake_);
  }

  void begin(int status, std::string_view content_type) override {
    if (begun_) return;
    begun_ = true;
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      pair[0] = pair[1] = -1;
    }
    fd_ = pair[1];
    WebKitURISchemeRequest* request = request_;
    request_ = nullptr;
    const std::string type(content_type);
    const int read_end = pair[0];
    host_.post([request, status, type, read_end] {
      GInputStream* body = read_end >= 0 ? g_unix_input_stream_new(read_end, TRUE)
                                         : g_memory_input_stream_new();
      WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(body, -1);
      webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), nullptr);
      webkit_uri_scheme_response_set_content_type(r, type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Type", type.c_str());
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      // Without it the page holds back the first bytes of a stream to guess their type.
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tallow://localhost");
      webkit_uri_scheme_response_set_http_headers(r, headers);
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(body);
      g_object_unref(request);
    });
    if (fd_ >= 0) watcher_ = std::thread([this] { watch(); });
  }

  bool write(std::string_view bytes) override {
    if (fd_ < 0 || gone()) return false;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        mark_gone();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void on_gone(std::function<void()> gone) override {
    std::unique_lock lock(mutex_);
    if (!gone_) {
      on_gone_ = std::move(gone);
      return;
    }
    lock.unlock();
    gone();
  }

 private:
  bool gone() {
    std::lock_guard lock(mutex_);
    return gone_;
  }
  void mark_gone() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      if (gone_) return;
      gone_ = true;
      callback = std::move(on_gone_);
    }
    if (callback) callback();
  }
  // Waits for the page to close its end (or for the answer to end).
  void watch() {
    pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        mark_gone();
        return;
      }
    }
  }

  GtkHost& host_;
  WebKitURISchemeRequest* request_;  // owned until the head is sent
  int fd_ = -1;
  int wake_ = -1;
  bool begun_ = false;
  std::thread watcher_;
  std::mutex mutex_;
  bool gone_ = false;
  std::function<void()> on_gone_;
};

std::string header_value(SoupMessageHeaders* headers, const char* name) {
  const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return v ? v : "";
}

// The room to reserve for a body of the announced Content-Length: none for a missing or bad
// value, at most what is read of a body at all.
std::size_t body_size_hint(const std::string& content_length) {
  std::size_t n = 0;
  for (const char c : content_length) {
    if (c < '0' || c > '9' || n > kMaxStreamedRequestBytes) return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return std::min<std::size_t>(n, kMaxStreamedRequestBytes + 1);
}

bool same_secret(const std::string& given, const std::string& expected) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

void GtkHost::on_stream_scheme(WebKitURISchemeRequest* request) {
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.path = path ? path : "/";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  if (r.method == "OPTIONS") {
    // A preflight carries no values of its own; the request that follows is judged in full.
    SchemeResponse allow{204, "text/plain", "", {}};
    allow.headers = {{"Access-Control-Allow-Origin", "tallow://localhost"},
                     {"Access-Control-Allow-Methods", "POST"},
                     {"Access-Control-Allow-Headers",
                      "Content-Type, Accept, " + std::string(kGatewayHeader)}};
    finish_scheme_request(request, std::move(allow));
    return;
  }
  const ViewRecord* view = nullptr;
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto& [label, record] : views_) {
    if (record->view == web_view) view = record.get();
  }
  // The interface's own requests are same-origin and WebKit gives those no Origin on a custom
  // scheme; a request from any other origin (a frame's, opaque ones too) names it.
  const std::string origin = header_value(headers, "Origin");
  r.from_interface =
      view != nullptr && view->role == ViewRole::Interface &&
      (origin.empty() || origin == "tallow://localhost") &&
      same_secret(header_value(headers, std::string(kGatewayHeader).c_str()), gateway_token_);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // Read into room of the announced size: growing the buffer step by step would hold up to three
  // times a large body at once.
  const std::size_t announced = body_size_hint(header_value(headers, "Content-Length"));
  scheme_jobs_.fetch_add(1);
  auto stream = std::make_shared<GtkSchemeStream>(*this, static_cast<WebKitURISchemeRequest*>(g_object_ref(request)));
  std::thread([this, r = std::move(r), body, announced, stream = std::move(stream)]() mutable {
    if (body != nullptr) {
      std::string bytes;
      bytes.reserve(announced);
      char chunk[65536];
      for (;;) {
        const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxStreamedRequestBytes) break;
      }
      g_object_unref(body);
      r.body = std::move(bytes);
    }
    StreamingSchemeHandler handler = stream_handler_;
    try {
      handler(std::move(r), stream);
    } catch (...) {
    }
    stream.reset();
    scheme_jobs_.fetch_sub(1);
  }).detach();
}

void GtkHost::on_asset_scheme(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw ? raw : "";
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", "*"}};
  if (path.empty() || path.front() != '/' || !asset_scope_ || !asset_scope_(path)) {
    finish_scheme_request(request, SchemeResponse{403, "text/plain", "forbidden: " + path, cors});
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  GFileInputStream* stream = nullptr;
  if (info != nullptr && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR) {
    stream = g_file_read(file, nullptr, nullptr);
  }
  if (stream == nullptr) {
    if (info) g_object_unref(info);
    g_object_unref(file);
    finish_scheme_request(request, SchemeResponse{404, "text/plain", "not found: " + path, cors});
    return;
  }
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
  webkit_uri_scheme_response_set_status(r, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(r, mime ? mime : "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime ? mime : "application/octet-stream");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_free(mime);
  g_free(type);
  g_object_unref(stream);
  g_object_unref(info);
  g_object_unref(file);
}

}  // namespace tallow::platform::gtk
