// The app scheme (the interface out of the asset table, answered on worker threads) and the asset
// scheme (local files the scope admits).
#include "platform/gtk/gtk_host_internal.h"

#include <libsoup/soup.h>

#include <string>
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
  // Module scripts and workers are fetched in CORS mode, and WebKit gives a custom scheme's pages
  // no same-origin pass: the interface's origin must be named.
  job->response.headers.emplace_back("Access-Control-Allow-Origin", "tallow://localhost");
  finish_scheme_request(request, std::move(job->response));
  g_object_unref(request);
  job->in_flight->fetch_sub(1);
}

void GtkHost::on_app_scheme(WebKitURISchemeRequest* request) {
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
