// The clipboard's file lists on the GTK clipboard, in the two forms file managers exchange.
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/gtk/gtk_host.h"

namespace tallow::platform {
namespace {

constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";
// Bounds how long a read waits, since the data comes from whichever program owns the clipboard,
// and that program may hang.
constexpr auto kReadLimit = std::chrono::seconds(5);

// GTK hands these numbers back to offer_cb to tell which form is wanted.
enum TargetInfo : guint { kCopiedFilesInfo = 1, kUriListInfo = 2 };

struct OfferedList {
  std::string copied_files;  // "copy\nuri\nuri"
  std::string uri_list;      // "uri\r\nuri\r\n"
};

void offer_cb(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offered = static_cast<const OfferedList*>(data);
  const std::string& bytes = info == kCopiedFilesInfo ? offered->copied_files : offered->uri_list;
  // The 8 is bits per unit, so the length is in bytes. GTK copies them, which leaves the list
  // intact for the next paste.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

// GTK runs this once the contents are replaced or cleared, which ends the list's life after a
// successful write.
void clear_cb(GtkClipboard*, gpointer data) { delete static_cast<OfferedList*>(data); }

std::string to_uri(const std::string& path) {
  // g_filename_to_uri refuses relative paths, so those are resolved against the working directory
  // first.
  const std::string absolute = std::filesystem::absolute(path).string();
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri == nullptr) throw Error("SetClipboardData(CF_HDROP) failed");
  std::string text(uri);
  g_free(uri);
  return text;
}

// The local paths among the URIs of a list; the first line of a copied-files list is its action.
std::vector<std::string> paths_of(std::string_view list, bool has_action) {
  std::vector<std::string> paths;
  bool first = true;
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The exchange clears first on every line, even when has_action is false, so at most line one
    // is skipped as the action.
    if (std::exchange(first, false) && has_action) continue;
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;  // not a local file
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr ? nullptr
                            : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// One read in progress: the targets still to try, and where its answer goes.
struct PendingRead {
  std::promise<std::vector<std::string>> answer;
  // Count of targets already asked, so while an answer is handled it is 1 for kCopiedFiles and 2
  // for kUriList.
  int next = 0;
};

void request_next(GtkClipboard* board, PendingRead* read);

// Missing or empty data moves on to the next target. Other data settles the read, even if no local
// path is found in it. The function that sets the answer also deletes read.
void received_cb(GtkClipboard* board, GtkSelectionData* selection, gpointer data) {
  auto* read = static_cast<PendingRead*>(data);
  const gint length = selection == nullptr ? -1 : gtk_selection_data_get_length(selection);
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    read->answer.set_value(
        paths_of(std::string_view(bytes, static_cast<std::size_t>(length)), read->next == 1));
    delete read;
    return;
  }
  request_next(board, read);
}

// Starting from next == 0, the first call asks for kCopiedFiles, the second for kUriList, and the
// third answers with an empty list. The increment comes before the request because received_cb
// reads next to learn which form arrived.
void request_next(GtkClipboard* board, PendingRead* read) {
  const char* targets[] = {kCopiedFiles, kUriList};
  if (read->next == 2) {
    read->answer.set_value({});  // no file list on the clipboard
    delete read;
    return;
  }
  const char* target = targets[read->next++];
  gtk_clipboard_request_contents(board, gdk_atom_intern_static_string(target), &received_cb, read);
}

void text_received_cb(GtkClipboard*, const gchar* text, gpointer data) {
  auto* answer = static_cast<std::promise<std::string>*>(data);
  // No text on the clipboard reads as an empty string, not as an error.
  answer->set_value(text == nullptr ? std::string() : std::string(text));
  delete answer;
}

class GtkFileClipboard final : public FileClipboard {
 public:
  explicit GtkFileClipboard(Host& host) : host_(host) {}

  std::vector<std::string> read_file_paths() override {
    // GTK delivers the data through the main loop, so waiting here on the main thread would block
    // the very answer awaited.
    if (host_.is_main_thread()) throw Error("the clipboard cannot be read on the main thread");
    auto read = std::make_unique<PendingRead>();
    std::future<std::vector<std::string>> answer = read->answer.get_future();
    // The raw pointer passes to the posted work and then to the GTK callbacks. It outlives this
    // call after a time-out, so a late answer still has a valid promise to set. The future is
    // taken beforehand because read may be deleted at any moment from here on.
    host_.post([read = read.release()] {
      GtkClipboard* board = clipboard();
      if (board == nullptr) {
        read->answer.set_exception(std::make_exception_ptr(Error("no display")));
        delete read;
        return;
      }
      request_next(board, read);
    });
    if (answer.wait_for(kReadLimit) != std::future_status::ready) {
      throw Error("the clipboard's owner did not answer within 5 s");
    }
    return answer.get();
  }

  std::string read_text() override {
    if (host_.is_main_thread()) throw Error("the clipboard cannot be read on the main thread");
    auto answer = std::make_unique<std::promise<std::string>>();
    std::future<std::string> text = answer->get_future();
    host_.post([answer = answer.release()] {
      GtkClipboard* board = clipboard();
      if (board == nullptr) {
        answer->set_exception(std::make_exception_ptr(Error("no display")));
        delete answer;
        return;
      }
      gtk_clipboard_request_text(board, &text_received_cb, answer);
    });
    if (text.wait_for(kReadLimit) != std::future_status::ready) {
      throw Error("the clipboard's owner did not answer within 5 s");
    }
    return text.get();
  }

  void write_file_paths(const std::vector<std::string>& paths) override {
    if (host_.is_main_thread()) throw Error("OpenClipboard failed");
    auto offered = std::make_unique<OfferedList>();
    offered->copied_files = "copy";
    for (const std::string& path : paths) {
      // to_uri may throw midway; the list is then still owned here and the clipboard is untouched.
      const std::string uri = to_uri(path);
      offered->copied_files += "\n" + uri;
      offered->uri_list += uri + "\r\n";
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    host_.post([offered = offered.release(), done] {
      GtkClipboard* board = clipboard();
      if (board == nullptr) {
        delete offered;
        done->set_exception(std::make_exception_ptr(Error("OpenClipboard failed")));
        return;
      }
      static const GtkTargetEntry targets[] = {
          {const_cast<gchar*>(kCopiedFiles), 0, kCopiedFilesInfo},
          {const_cast<gchar*>(kUriList), 0, kUriListInfo},
      };
      // On failure GTK does not call clear_cb, so the list is deleted here; on success it belongs
      // to the clipboard.
      if (!gtk_clipboard_set_with_data(board, targets, 2, &offer_cb, &clear_cb, offered)) {
        delete offered;
        done->set_exception(std::make_exception_ptr(Error("SetClipboardData(CF_HDROP) failed")));
        return;
      }
      // A clipboard manager may keep the list once the program has ended.
      gtk_clipboard_set_can_store(board, targets, 2);
      done->set_value();
    });
    try {
      written.get();
    } catch (const std::future_error&) {
      throw Error("OpenClipboard failed");
    }
  }

 private:
  Host& host_;
};

}  // namespace

// Keeps only a reference, so host must outlive the returned clipboard.
std::shared_ptr<FileClipboard> make_gtk_file_clipboard(Host& host) {
  return std::make_shared<GtkFileClipboard>(host);
}

}  // namespace tallow::platform
