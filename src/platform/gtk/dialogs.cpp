// Native dialogs: message, open and save dialogs for the interface, and the start-up error box.
#include "platform/gtk/gtk_host_internal.h"

namespace tallow::platform::gtk {
namespace {

// Null is a normal answer, for no label as well as for a label no longer in the map, and the
// dialog then opens without a parent. The callers look the window up inside their posted task, so
// a window closed between the request and the task gives null, not a stale pointer. The pointer is
// borrowed from the record.
GtkWindow* owner_of(
    const std::optional<std::string>& label,
    const std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>>& windows) {
  if (!label) return nullptr;
  auto it = windows.find(*label);
  return it == windows.end() ? nullptr : it->second->window;
}

// A dialog's one "response": runs `fn` with the dialog and the answer, then frees itself.
template <class Dialog>
struct ResponseOnce {
  // Empty once callback() has moved it out, just before the struct is deleted.
  std::function<void(Dialog*, int)> fn;

  // The function is moved out and the struct deleted before the call, so nothing is left to free
  // however the function ends. A second response would find freed memory: the functions passed in
  // here therefore destroy or release their dialog first.
  static void callback(GObject* dialog, gint response, gpointer data) {
    auto* self = static_cast<ResponseOnce*>(data);
    auto fn = std::move(self->fn);
    delete self;
    fn(reinterpret_cast<Dialog*>(dialog), response);
  }
  // `Dialog` must name a type the instance really has, because the callback casts to it unchecked.
  // Connect before showing the dialog, or an early answer has no receiver.
  static void connect(gpointer dialog, std::function<void(Dialog*, int)> fn) {
    g_signal_connect(dialog, "response", G_CALLBACK(&ResponseOnce::callback),
                     new ResponseOnce{std::move(fn)});
  }
};

// "*." and the extension with each ASCII letter as a class of both cases ("*.[pP][dD][fF]"): GTK's
// patterns are case-sensitive, and "REPORT.PDF" is as much a PDF as "report.pdf".
std::string extension_pattern(std::string_view ext) {
  // A lone "*" stands for all files; "*.*" would leave out names without a dot.
  if (ext == "*") return "*";
  std::string pattern = "*.";
  // Extensions come without their leading dot: "mp3" gives "*.[mM][pP]3", while ".mp3" would ask
  // for two dots. The g_ascii functions ignore the locale and leave bytes outside ASCII alone, so
  // a UTF-8 letter passes through whole.
  for (char c : ext) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

// One entry in the chooser's file type list for each filter, in the order given. The new filter's
// floating reference is taken over by the chooser, so nothing is released here. A filter with no
// extensions gets no pattern and matches no file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

// Returns at once; `done` runs later on the main thread. The lambda is mutable so that `done` can
// be moved on into the response handler.
void GtkHost::show_message_dialog(MessageDialogOptions options, std::function<void()> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The message goes through "%s" because GTK reads this argument as a printf format: "100%
    // done" must arrive as text. No stock buttons, since the only one carries the caller's label.
    GtkWidget* dialog =
        gtk_message_dialog_new(owner_of(options.window, windows_), GTK_DIALOG_MODAL, type,
                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "OK",
                          GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    // The response code is ignored: closing the dialog by its frame or with Escape counts as an
    // answer just like OK, so a waiting caller is released either way. The dialog is gone before
    // `done` runs.
    ResponseOnce<GtkWidget>::connect(dialog, [done = std::move(done)](GtkWidget* w, int) {
      gtk_widget_destroy(w);
      if (done) done();
    });
    gtk_widget_show(dialog);
  });
}

void GtkHost::show_open_dialog(OpenDialogOptions options,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    // The native chooser is no widget: the reference made here keeps it alive while it is shown,
    // and the response handler gives it up with g_object_unref, not gtk_widget_destroy.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), owner_of(options.window, windows_),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.default_path)
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    ResponseOnce<GtkFileChooserNative>::connect(
        chooser, [done = std::move(done)](GtkFileChooserNative* c, int response) {
          // Stays empty on any answer but accept, so the caller can tell a cancelled dialog from a
          // list of files.
          std::optional<std::vector<std::string>> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            picked.emplace();
            // The caller owns both the list and its strings: each name is copied, then freed, and
            // the nodes go last. All of it must happen before the chooser is released.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(c));
            for (GSList* f = files; f != nullptr; f = f->next) {
              picked->emplace_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          g_object_unref(c);
          if (done) done(std::move(picked));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkHost::show_save_dialog(SaveDialogOptions options,
                               std::function<void(std::optional<std::string>)> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), owner_of(options.window, windows_),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // "/srv/docs/report.pdf" opens /srv/docs with "report.pdf" filled in. If the path is an
    // existing folder it is opened itself and no name is suggested; split like a file, it would
    // show its parent with the folder's name as the file name.
    if (options.default_path) {
      gchar* dir = g_path_get_dirname(options.default_path->c_str());
      gchar* name = g_path_get_basename(options.default_path->c_str());
      if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                            options.default_path->c_str());
      } else {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
      }
      g_free(dir);
      g_free(name);
    }
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    ResponseOnce<GtkFileChooserNative>::connect(
        chooser, [done = std::move(done)](GtkFileChooserNative* c, int response) {
          std::optional<std::string> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c));
            // No local path for the choice leaves `picked` empty, which the caller sees as a
            // cancel.
            if (file) {
              picked = file;
              g_free(file);
            }
          }
          g_object_unref(c);
          if (done) done(std::move(picked));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// gtk_dialog_run spins its own nested main loop, so the box works before run() has started one and
// the call waits until it is closed. The lambda captures the two copies by reference and relies on
// on_main not returning before it has run.
void GtkHost::show_error_box(std::string_view caption, std::string_view text) {
  std::string caption_text(caption), body(text);
  on_main([&] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption_text.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run only returns the answer; the dialog still has to be destroyed.
    gtk_widget_destroy(dialog);
  });
}

}  // namespace tallow::platform::gtk
