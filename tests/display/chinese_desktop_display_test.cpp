// The window on a Chinese desktop without a GPU, as a user there meets it: the program under
// LANG=zh_CN.UTF-8 (and C.UTF-8 beside it) must keep putting what the page changes on the screen,
// come back after being minimised, and take Chinese from an input method. What the screen shows
// is read back from the X server, so a page that changes while nothing reaches the screen fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/build_paths.h"
#include "support/external_tools.h"

// Last: the X headers define names (Bool, None, Status) the headers above use.
#include <gdk/gdkx.h>

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;

using display::by_test_id;
using display::Point;
using display::Window;
using display::with_text;

// How long a change may take to reach the screen: generous for a loaded machine; a window that
// has stopped drawing never gets there.
constexpr auto kDrawn = 10s;

// A locale the C library can load: the system's, or one compiled here into a private folder
// (LOCPATH) when the system has none. Nothing when it cannot be had.
class Locale {
 public:
  explicit Locale(const std::string& name) : name_(name) {
    if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
      std::setlocale(LC_ALL, "C");
      usable_ = true;
      return;
    }
    folder_.emplace(base::TempDir::create("display-locale-"));
    const std::string::size_type dot = name.find('.');
    const auto made = tallow::testing::run_external(
        {"localedef", "-i", name.substr(0, dot), "-f", "UTF-8", (folder_->path() / name).string()},
        120s);
    if (!made.success() && !std::filesystem::exists(folder_->path() / name / "LC_CTYPE")) return;
    setenv("LOCPATH", folder_->path().c_str(), 1);
    usable_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    std::setlocale(LC_ALL, "C");
  }
  bool usable() const { return usable_; }

  // The environment of a desktop session in this locale that names no input method framework.
  void enter() const {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "GTK_IM_MODULE", "XMODIFIERS"})
      unsetenv(v);
    setenv("LANG", name_.c_str(), 1);
    if (name_.starts_with("zh_CN")) {
      setenv("LANGUAGE", "zh_CN:zh", 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }

 private:
  std::string name_;
  std::optional<base::TempDir> folder_;
  bool usable_ = false;
};

// A program the test starts beside the window (a window manager, a message bus, an input
// method), ended with its process group when the test leaves.
class Daemon {
 public:
  explicit Daemon(std::vector<std::string> argv) {
    base::DetachedOptions options;
    options.argv = std::move(argv);
    options.inherit_env = true;
    pid_ = base::spawn_in_own_group(options);
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

 private:
  int pid_ = -1;
};

// Polls `ready` every 100 ms until it holds, for at most `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Box {
  Point at;
  int width = 0;
  int height = 0;
};

// The box of `element` (JavaScript) in the page once it is drawn and has kept its place a moment.
std::optional<Box> box_of(Window& w, const std::string& element) {
  const auto at = w.until(
      "(async () => { const box = () => { const el = (" + element +
      "); if (!el) return null; const b = el.getBoundingClientRect();"
      " return b.width && b.height ? [Math.round(b.x), Math.round(b.y), Math.round(b.width),"
      " Math.round(b.height)] : null; };"
      " const a = box(); if (!a) return null; await new Promise((r) => setTimeout(r, 100));"
      " const b = box(); return b && b.every((v, i) => v === a[i]) ? b : null; })()");
  if (!at) return std::nullopt;
  const json::Value v = json::parse(*at);
  if (!v.is_array() || v.as_array().size() != 4) return std::nullopt;
  const auto n = [&](std::size_t i) { return static_cast<int>(v.as_array()[i].as_double()); };
  return Box{{n(0), n(1)}, n(2), n(3)};
}

std::vector<std::uint32_t> screen(Window& w, const Box& b) {
  return w.pixels(b.at, b.width, b.height);
}

// How many pixels differ between two captures of one box; nothing when they cannot be compared
// (a capture failed).
std::optional<std::size_t> differing(const std::vector<std::uint32_t>& a,
                                     const std::vector<std::uint32_t>& b) {
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Whether the screen over `b` comes to differ from `before` in at least `pixels` pixels.
bool screen_changes(Window& w, const Box& b, const std::vector<std::uint32_t>& before,
                    std::size_t pixels) {
  return eventually(
      [&] {
        const auto n = differing(screen(w, b), before);
        return n && *n >= pixels;
      },
      kDrawn);
}

// Whether the screen over `b` comes back to `before`, all but `share` of its pixels (a hover or
// focus mark may stay where the pointer went; a dialog or menu left on the screen dims or covers
// far more).
bool screen_returns(Window& w, const Box& b, const std::vector<std::uint32_t>& before,
                    double share = 0.1) {
  const auto most = static_cast<std::size_t>(share * static_cast<double>(before.size()));
  return eventually(
      [&] {
        const auto n = differing(screen(w, b), before);
        return n && *n <= most;
      },
      kDrawn);
}

// The main window's X window, its name for xdotool.
std::string main_window_id(Window& w) {
  return w.main([] {
    std::string id;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWindow* window = GTK_WINDOW(l->data);
      if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !GTK_IS_DIALOG(window) &&
          gtk_widget_get_visible(GTK_WIDGET(window))) {
        id = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))));
        break;
      }
    }
    g_list_free(windows);
    return id;
  });
}

// Whether the window manager has taken the main window in (its frame is drawn around it), so the
// window no longer moves under the captures.
bool managed(Window& w) {
  return eventually(
      [&] {
        return w.main([] {
          if (std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) ==
              "unknown")
            return false;
          bool framed = false;
          GList* windows = gtk_window_list_toplevels();
          for (GList* l = windows; l != nullptr; l = l->next) {
            GtkWindow* window = GTK_WINDOW(l->data);
            if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
                GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window)))
              continue;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            framed = frame.height > gdk_window_get_height(gdk);
            break;
          }
          g_list_free(windows);
          return framed;
        });
      },
      kDrawn);
}

const std::string kAddWorkspace =
    "document.querySelector('[data-testid=tree-section] [title=新建空间]')";
const std::string kDialog = "document.querySelector('.tm-dialog')";
const std::string kWelcomeRow = with_text("[data-testid=tree-node] .tm-tree-name", "欢迎使用.md");
const std::string kWorkspaceRow = "document.querySelector('[data-testid=tree-container]')";
const std::string kMenu = "document.querySelector('[data-testid=context-menu]')";
const std::string kViewport =
    "({ getBoundingClientRect: () => ({ x: 0, y: 0, width: innerWidth, height: innerHeight }) })";

class OnAChineseDesktop : public ::testing::TestWithParam<const char*> {};

TEST_P(OnAChineseDesktop, WhatThePageChangesReachesTheScreenAndComesBackAfterMinimising) {
  const Locale locale(GetParam());
  if (!locale.usable()) GTEST_SKIP() << "no " << GetParam() << " locale and no localedef";
  locale.enter();
  // A window manager, for the minimising; the window is managed once it is mapped.
  const Daemon manager({"openbox", "--sm-disable"});
  Window w;
  std::vector<std::string> failed;
  int step = 0;
  // Each step leaves a picture of the screen, for a reviewer and for a failure. A window that has
  // stopped drawing stays so: the first step missing from the screen ends the walk.
  const auto seen = [&](bool ok, const std::string& what) {
    if (!ok) failed.push_back(what);
    const std::string name = tallow::testing::screenshots_dir().string() + "/chinese-desktop-" +
                             (std::string(GetParam()).starts_with("zh") ? "zh_CN" : "C") + "-" +
                             std::to_string(++step) + (ok ? "" : "-failed") + ".png";
    w.main([&] { display::save_screen(name); });
    return ok;
  };
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(managed(w)) << "the window manager did not take the window in";
    const auto viewport = box_of(w, kViewport);
    ASSERT_TRUE(box_of(w, kWelcomeRow).has_value() && viewport) << "the workbench is not shown";
    // The window has drawn its first frames; what follows must reach the screen too.
    const auto add = w.centre(kAddWorkspace);
    ASSERT_TRUE(add.has_value()) << "no way to create a workspace";
    const auto before_dialog = screen(w, *viewport);
    ASSERT_FALSE(before_dialog.empty()) << "the screen cannot be read";
    w.click(*add);
    const auto dialog = box_of(w, kDialog);
    ASSERT_TRUE(dialog.has_value()) << "the page shows no dialog";
    if (!seen(screen_changes(w, *viewport, before_dialog, before_dialog.size() / 50), "the dialog"))
      return;

    const auto input = box_of(w, kDialog + "?.querySelector('input')");
    ASSERT_TRUE(input.has_value());
    const auto before_typing = screen(w, *input);
    Window::xdotool({"type", "--delay", "40", "abc"});
    ASSERT_TRUE(w.until(kDialog + "?.querySelector('input')?.value === 'abc'").has_value());
    if (!seen(screen_changes(w, *input, before_typing, 40), "the typed text")) return;

    Window::xdotool({"key", "Escape"});
    ASSERT_TRUE(w.until("!" + kDialog).has_value()) << "Escape left the dialog open";
    if (!seen(screen_returns(w, *viewport, before_dialog), "the dialog closed by Escape")) return;

    const auto row = box_of(w, kWelcomeRow);
    ASSERT_TRUE(row.has_value());
    const auto before_select = screen(w, *row);
    w.click(Point{row->at.x + row->width / 2, row->at.y + row->height / 2});
    if (!seen(screen_changes(w, *row, before_select, before_select.size() / 10),
              "a click in the tree"))
      return;

    const auto workspace = w.centre(kWorkspaceRow);
    ASSERT_TRUE(workspace.has_value());
    const auto before_menu = screen(w, *viewport);
    w.click(*workspace, 3);
    ASSERT_TRUE(box_of(w, kMenu).has_value()) << "the page shows no menu";
    if (!seen(screen_changes(w, *viewport, before_menu, 200), "the context menu")) return;
    Window::xdotool({"key", "Escape"});
    ASSERT_TRUE(w.until("!" + kMenu).has_value());
    if (!seen(screen_returns(w, *viewport, before_menu), "the context menu closed by Escape"))
      return;

    // Minimised and restored through the window manager, the workbench is drawn again.
    const std::string id = main_window_id(w);
    const auto shown = screen(w, *viewport);
    Window::xdotool({"windowminimize", "--sync", id});
    if (!seen(screen_changes(w, *viewport, shown, shown.size() / 2), "minimising")) return;
    Window::xdotool({"windowactivate", "--sync", id});
    if (!seen(screen_returns(w, *viewport, shown), "the workbench after minimise and restore"))
      return;
  }),
            0);
  EXPECT_TRUE(failed.empty()) << "not on the screen under " << GetParam() << ": "
                              << ::testing::PrintToString(failed);
}

INSTANTIATE_TEST_SUITE_P(Locales, OnAChineseDesktop, ::testing::Values("zh_CN.UTF-8", "C.UTF-8"),
                         [](const auto& info) {
                           return std::string(info.param).starts_with("zh") ? "zh_CN" : "C";
                         });

// The input method of a Chinese desktop: a message bus and IBus with its pinyin engine, as a
// session started for the test has them; the program is told of IBus only through XMODIFIERS.
class InputMethod {
 public:
  InputMethod() : home_(base::TempDir::create("display-ibus-")) {
    if (!base::find_executable_on_path("ibus-daemon") ||
        !base::find_executable_on_path("dbus-daemon"))
      return;
    setenv("HOME", home_.path().c_str(), 1);
    const std::string socket = (home_.path() / "bus").string();
    bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--address=unix:path=" + socket});
    if (!eventually([&] { return std::filesystem::exists(socket); }, 20s)) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    ibus_.emplace(std::vector<std::string>{"ibus-daemon", "--xim", "--panel=disable",
                                           "--emoji-extension=disable", "--replace"});
    // The engine is chosen once the daemon answers; its first start may outlast the request.
    ready_ = eventually(
        [] {
          tallow::testing::run_external({"ibus", "engine", "libpinyin"}, 20s);
          return tallow::testing::run_external({"ibus", "engine"}, 10s).stdout_data ==
                 "libpinyin\n";
        },
        60s);
    if (ready_) setenv("XMODIFIERS", "@im=ibus", 1);
  }
  bool ready() const { return ready_; }

 private:
  base::TempDir home_;
  std::optional<Daemon> bus_;
  std::optional<Daemon> ibus_;
  bool ready_ = false;
};

const std::string kChatInput = by_test_id("chat-input");
const std::string kEditable = by_test_id("markdown-content") + "?.querySelector('.ProseMirror')";

// What the page sees of the input method: whether a word is being composed, and how many
// composition updates came since the count was last reset.
const std::string kComposition = R"JS((() => {
  if (!window.__tmIme) {
    window.__tmIme = { composing: false, updates: 0 };
    document.addEventListener('compositionstart', () => { window.__tmIme.composing = true; }, true);
    document.addEventListener('compositionupdate', () => { window.__tmIme.updates += 1; }, true);
    document.addEventListener('compositionend', () => { window.__tmIme.composing = false; }, true);
  }
  return window.__tmIme;
})())JS";

// Empties `input`: a word left composing is taken back key by key (the keys go to the input
// method while it composes), then the committed text is selected and deleted. Answers whether the
// input came to hold nothing, with nothing composing.
bool clear_input(Window& w, const std::string& input) {
  for (int key = 0; key < 12 && w.eval(kComposition + ".composing").value_or("") == "true"; ++key) {
    Window::xdotool({"key", "BackSpace"});
    w.until("!" + kComposition + ".composing", 1s);
  }
  Window::xdotool({"key", "ctrl+a", "BackSpace"});
  return w.until("!" + kComposition + ".composing && (" + input + ")?.value === ''", 5s)
      .has_value();
}

// Types `pinyin` and a space into `input` (focused, at `at`) through the input method until it
// holds `chinese`, for at most a minute; answers "\"ok\"" or what the input held last. The input
// method's context for the view is made as the box takes focus, some time after the click, and
// keys that come before it go past it as Latin letters: so a first letter is typed as a probe
// until it shows as composition, and a word that did not become Chinese (a key lost on a busy
// machine) is typed again over an emptied box.
std::string type_pinyin(Window& w, Point at, const std::string& pinyin,
                        const std::string& chinese) {
  const std::string input = "(" + kChatInput + ")";
  const auto end = std::chrono::steady_clock::now() + 60s;
  const auto in_time = [&] { return std::chrono::steady_clock::now() < end; };
  w.eval(kComposition);
  bool attached = false;
  while (!attached && in_time()) {
    if (!clear_input(w, input)) {  // focus elsewhere: take it again
      w.eval("document.activeElement?.blur()");
      w.click(at);
      continue;
    }
    w.eval(kComposition + ".updates = 0");
    Window::xdotool({"key", pinyin.substr(0, 1)});
    attached = w.until(kComposition + ".updates > 0", 3s).has_value();
  }
  std::string held = "<the input method never composed>";
  while (attached && in_time()) {
    if (!clear_input(w, input)) continue;
    Window::xdotool({"type", "--delay", "120", pinyin});
    Window::xdotool({"key", "space"});
    if (const auto ok =
            w.until(input + "?.value === " + display::js_string(chinese) + " && 'ok'", 5s))
      return *ok;
    held = w.eval(input + "?.value").value_or("<no chat box>");
  }
  return held;
}

TEST(OnAChineseDesktop, PinyinFromAnInputMethodBecomesChineseAndNoHalfTypedLatinIsSaved) {
  const Locale locale("zh_CN.UTF-8");
  if (!locale.usable()) GTEST_SKIP() << "no zh_CN.UTF-8 locale and no localedef";
  locale.enter();
  const InputMethod ime;
  ASSERT_TRUE(ime.ready()) << "IBus with its pinyin engine did not start";
  Window w;
  std::string chat, saved_while_composing, saved, file;
  bool drawn = false;
  ASSERT_EQ(w.run([&](Window& w) {
    const auto box = w.centre(kChatInput);
    const auto area = box_of(w, kChatInput);
    ASSERT_TRUE(box.has_value() && area.has_value()) << "no chat box";
    const auto empty_box = screen(w, *area);
    w.click(*box);
    chat = type_pinyin(w, *box, "nihao", "你好");

    drawn = screen_changes(w, *area, empty_box, 40);

    // A note with no Latin letter in it, opened in the editor.
    const std::string blob = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const bytes = [...new TextEncoder().encode('# 笔记\n\n开头。\n')];
      const [node] = await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
        files: [{ fileName: '笔记.md', mimeType: 'text/markdown', size: bytes.length, relativePath: null, bytes }] } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      window.__tmNote = { workspaceId: ws.id, resourceId: node.id };
      return ipc.invoke('get_resource_blob_path', window.__tmNote);
    })())JS")
                                 .value_or("null");
    const json::Value path = json::parse(blob);
    ASSERT_TRUE(path.is_string()) << blob;
    file = std::string(path.as_string());
    const auto row = w.centre(with_text("[data-testid=tree-node] .tm-tree-name", "笔记.md"));
    ASSERT_TRUE(row.has_value()) << "the note is not in the tree";
    w.click(*row, 1, 2);
    ASSERT_TRUE(w.until(kEditable + "?.innerText.includes('开头')").has_value());
    const auto text = w.centre(kEditable + "?.querySelector('p')");
    ASSERT_TRUE(text.has_value());
    w.click(*text);
    Window::xdotool({"key", "ctrl+End"});
    // Half a word, left composing past the editor's autosave: what is on disk meanwhile must not
    // hold the letters typed so far.
    Window::xdotool({"type", "--delay", "120", "ni"});
    saved_while_composing = display::until_awaited(w, R"JS((async () => {
      const seen = [];
      for (const end = performance.now() + 2500; performance.now() < end;) {
        seen.push(await window.__TALLOW_IPC__.invoke('read_resource_text', window.__tmNote));
        await new Promise((r) => setTimeout(r, 250));
      }
      const latin = [...new Set(seen)].filter((t) => /[A-Za-z]/.test(t));
      return latin.length ? latin.join(' | ') : 'clean';
    })())JS",
                                                   10s)
                                .value_or("<not read>");
    Window::xdotool({"type", "--delay", "120", "hao"});
    Window::xdotool({"key", "space"});
    saved = display::until_awaited(w, R"JS((async () => {
      if (document.querySelector('[data-testid=editor-dirty]')) return null;
      const t = await window.__TALLOW_IPC__.invoke('read_resource_text', window.__tmNote);
      return t.includes('你好') ? t : null;
    })())JS")
                .value_or("<not saved>");
  }),
            0);
  EXPECT_EQ(chat, "\"ok\"") << "the chat box holds " << chat;
  EXPECT_TRUE(drawn) << "the chat box's text never reached the screen";
  EXPECT_EQ(saved_while_composing, "\"clean\"") << "saved while composing";
  EXPECT_NE(saved.find("你好"), std::string::npos) << saved;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream on_disk;
  on_disk << in.rdbuf();
  EXPECT_NE(on_disk.str().find("开头。你好"), std::string::npos) << on_disk.str();
  EXPECT_EQ(on_disk.str().find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
      << on_disk.str();
}

}  // namespace
}  // namespace tallow::desktop
