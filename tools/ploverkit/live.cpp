#include "live.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/ids.h"
#include "base/markup_escape.h"
#include "base/unicode.h"
#include "editor.h"
#include "modules.h"
#include "json/reader.h"
#include "json/writer.h"
#include "office/ploverkit.h"
#include "package.h"
#include "server/live_server.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkProps[] = {"find", "color", "note", "tofix", "regex"};
constexpr std::string_view kDefaultColor = "#FFD54F";
constexpr auto kTick = std::chrono::milliseconds(200);
// The viewer counts a watcher as gone after 5 s without an event.
constexpr auto kHeartbeat = std::chrono::seconds(2);

// The private state folder, made 0700 and refused when it is not a folder of this user.
fs::path state_dir() {
  fs::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".local" / "state";
  } else {
    throw ToolError("cannot find a state folder: set HOME or XDG_STATE_HOME");
  }
  const fs::path dir = base / "ploverkit";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw ToolError(fmt::format("cannot make {}: {}", dir.string(), base::os_error_text(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    throw ToolError(fmt::format("{} must be a folder of this user with mode 0700", dir.string()));
  return dir;
}

// The state files of one document are named by a digest of its absolute path.
struct DocumentState {
  fs::path document;
  fs::path record, marks, jump, lock;
};

DocumentState state_of(const fs::path& document) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(document, ec), ec);
  if (ec) absolute = fs::absolute(document);
  const std::string key = base::sha256_hex(absolute.string()).substr(0, 32);
  const fs::path dir = state_dir();
  return {absolute, dir / (key + ".watch"), dir / (key + ".marks.json"), dir / (key + ".goto"),
          dir / (key + ".lock")};
}

std::string read_or_empty(const fs::path& path) {
  try {
    return base::read_file(path);
  } catch (const Error&) {
    return {};
  }
}

void write_state(const fs::path& path, std::string_view text) {
  try {
    base::write_file_atomic(path, text, 0600, base::Flush::No);
  } catch (const Error& e) {
    throw ToolError(fmt::format("write {}: {}", path.string(), e.text()));
  }
}

// An exclusive lock on a document's state while marks are read and rewritten.
class StateLock {
 public:
  explicit StateLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() < 0 || ::flock(fd_.get(), LOCK_EX) != 0)
      throw ToolError(fmt::format("lock {}: {}", path.string(), base::os_error_text(errno)));
  }

 private:
  base::UniqueFd fd_;
};

json::Array stored_marks(const DocumentState& state) {
  const std::string text = read_or_empty(state.marks);
  if (text.empty()) return {};
  try {
    json::Value v = json::parse(text);
    if (v.is_array()) return json::Array(v.as_array().begin(), v.as_array().end());
  } catch (const Error&) {
  }
  return {};  // a damaged file holds no marks; the next mark rewrites it
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::string(m->as_string()) : std::string();
}

// The text of the element at `path`, or none when the document has no such element.
std::optional<std::string> element_text(Editor& editor, const std::string& path) {
  try {
    const json::Value element = editor.get(path, 0);
    for (std::string_view key : {"text", "value"})
      if (const json::Value* t = element.find(key); t && t->is_string())
        return std::string(t->as_string());
    return std::string();
  } catch (const ToolError&) {
    return std::nullopt;
  }
}

// What a mark's find matches in `text`: the regex's first match, else the text itself, else
// the same text in another letter case.
std::optional<std::string> matched(const std::string& text, const std::string& find, bool regex) {
  if (find.empty()) return std::string();
  if (regex) {
    const re2::RE2 re(find, re2::RE2::Quiet);
    re2::StringPiece hit;
    if (re.ok() && re2::RE2::PartialMatch(text, "(" + find + ")", &hit))
      return std::string(hit.data(), hit.size());
    return std::nullopt;
  }
  if (text.find(find) != std::string::npos) return find;
  // Letters of another case: the document's own spelling where only ASCII letters differ.
  const std::size_t at = base::ascii_lower(text).find(base::ascii_lower(find));
  if (at != std::string::npos) return text.substr(at, find.size());
  if (contains_folded(text, base::to_lower(find))) return find;
  return std::nullopt;
}

json::Value checked_mark(const json::Value& stored, Editor& editor) {
  const std::string path = member_text(stored, "path");
  const std::string find = member_text(stored, "find");
  const bool regex = member_text(stored, "regex") == "true";
  const std::optional<std::string> text = element_text(editor, path);
  const std::optional<std::string> hit = text ? matched(*text, find, regex) : std::nullopt;
  json::Object o;
  for (std::string_view key : {"id", "path", "color", "find", "note", "tofix"})
    o.set(key, member_text(stored, key));
  o.set("regex", regex);
  o.set("stale", !hit.has_value());
  o.set("matchedText", hit.value_or(""));
  return json::Value(std::move(o));
}

json::Array checked_marks(const DocumentState& state) {
  const json::Array stored = stored_marks(state);
  json::Array out;
  if (stored.empty()) return out;
  Package package = Package::open(state.document);
  std::unique_ptr<Editor> editor = make_editor(package);
  for (const json::Value& m : stored) out.push_back(checked_mark(m, *editor));
  return out;
}

// The running watcher's record: {pid, port, document}.
struct Record {
  int pid = 0;
  int port = 0;
};

bool process_watches(int pid, const fs::path& document) {
  const std::string cmdline = read_or_empty(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> argv;
  for (std::size_t from = 0; from < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', from);
    argv.push_back(cmdline.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  // A zombie has no command line, and a pid reused by another program has another one.
  if (argv.size() < 3 || argv[1] != "watch") return false;
  std::error_code ec;
  fs::path named = argv[2];
  if (named.is_relative()) named = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec) / named;
  return fs::weakly_canonical(named, ec) == document;
}

std::optional<Record> live_record(const DocumentState& state) {
  const std::string text = read_or_empty(state.record);
  if (text.empty()) return std::nullopt;
  try {
    const json::Value v = json::parse(text);
    const json::Value* pid = v.find("pid");
    const json::Value* port = v.find("port");
    if (!pid || !port || !pid->is_integer() || !port->is_integer()) return std::nullopt;
    Record r{static_cast<int>(pid->as_int()), static_cast<int>(port->as_int())};
    if (r.pid > 0 && process_watches(r.pid, state.document)) return r;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// ---- the server

// Events for every connected viewer: each keeps its place in one numbered list.
class Hub {
 public:
  void publish(std::string data) {
    {
      const std::lock_guard lock(mutex_);
      events_.emplace_back(++last_, std::move(data));
      if (events_.size() > 64) events_.pop_front();
    }
    changed_.notify_all();
  }
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }
  bool stopping() {
    const std::lock_guard lock(mutex_);
    return stopping_;
  }
  std::uint64_t last() {
    const std::lock_guard lock(mutex_);
    return last_;
  }
  // The events after `seen`, waiting up to a second for one; none once stopping.
  std::vector<std::string> next(std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || last_ > seen; });
    std::vector<std::string> out;
    if (stopping_) return out;
    for (const auto& [id, data] : events_)
      if (id > seen) out.push_back(data);
    seen = last_;
    return out;
  }
  void viewer_joined() {
    const std::lock_guard lock(mutex_);
    ++viewers_;
  }
  void viewer_left() {
    const std::lock_guard lock(mutex_);
    --viewers_;
    last_seen_ = std::chrono::steady_clock::now();
  }
  // Whether no viewer has been connected for `idle`.
  bool idle_for(std::chrono::seconds idle) {
    const std::lock_guard lock(mutex_);
    return viewers_ == 0 && std::chrono::steady_clock::now() - last_seen_ >= idle;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::uint64_t last_ = 0;
  bool stopping_ = false;
  int viewers_ = 0;
  std::chrono::steady_clock::time_point last_seen_ = std::chrono::steady_clock::now();
};

std::string event_text(const json::Value& data) {
  return "event: update\ndata: " + json::write(data) + "\n\n";
}

json::Value action(std::string_view name) {
  json::Object o;
  o.set("action", name);
  return json::Value(std::move(o));
}

json::Value mark_update(const DocumentState& state) {
  json::Array marks;
  try {
    marks = checked_marks(state);
  } catch (const Error&) {
    // A document that cannot be read just now (half written by another program) shows its marks
    // at the next change.
  }
  json::Object o;
  o.set("action", "mark-update");
  o.set("marks", std::move(marks));
  return json::Value(std::move(o));
}

std::string content_html(const fs::path& document) {
  Package package = Package::open(document);
  std::unique_ptr<Editor> editor = make_editor(package);
  std::string body;
  editor->write_html(body, ElementPaths::Mark);
  return body;
}

// The viewer page: the document's rendering, refreshed on "reload", its marked elements
// outlined and scrolled to on "goto". Nothing is loaded from elsewhere.
std::string page_html(const fs::path& document, const std::string& body) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'\">\n"
      // The page's address holds the token: it goes to no other page as a referrer.
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  base::append_markup_escaped(page, document.filename().string());
  page +=
      "</title>\n<style>body{font-family:sans-serif;margin:1.5em;line-height:1.4}"
      "table{border-collapse:collapse;margin:.5em 0}td{border:1px solid #ccc;padding:2px 6px;"
      "vertical-align:top}section{margin-bottom:2em}.pk-goto{background:#e3f2fd}</style>\n"
      "</head><body>\n<div id=\"pk-content\">";
  page += body;
  page += R"(</div>
<script>
(function () {
  var token = encodeURIComponent(new URLSearchParams(location.search).get('token') || '');
  var marks = [];
  var root = document.getElementById('pk-content');
  function at(path) {
    var all = root.querySelectorAll('[data-path]');
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute('data-path') === path) return all[i];
    return null;
  }
  function paint() {
    marks.forEach(function (m) {
      var el = at(m.path);
      if (!el) return;
      el.style.outline = '2px solid ' + (m.color || '#FFD54F');
      el.title = [m.note, m.tofix].filter(Boolean).join(' / ');
    });
  }
  function reload() {
    fetch('/content?token=' + token).then(function (r) { return r.text(); }).then(function (html) {
      root.innerHTML = html;
      paint();
    });
  }
  var events = new EventSource('/events?token=' + token);
  events.addEventListener('update', function (e) {
    var d;
    try { d = JSON.parse(e.data); } catch (err) { return; }
    if (d.action === 'reload') reload();
    if (d.action === 'mark-update') { marks = d.marks || []; reload(); }
    if (d.action === 'goto') {
      var el = at(d.path);
      if (!el) return;
      var old = root.querySelector('.pk-goto');
      if (old) old.classList.remove('pk-goto');
      el.classList.add('pk-goto');
      el.scrollIntoView({ block: 'center' });
    }
  });
})();
</script>
</body></html>
)";
  return page;
}

// The token of this start: the caller's (kWatchTokenVariable), else one of its own, which the
// tool prints with the page's address.
std::string watch_token() {
  if (const char* given = std::getenv(std::string(office::kWatchTokenVariable).c_str());
      given && *given) {
    if (!office::is_watch_token(given))
      throw ToolError(fmt::format("{} must be 16 to 128 letters, digits, - or _",
                                  office::kWatchTokenVariable));
    return given;
  }
  std::array<std::uint8_t, 16> bytes{};
  base::os_random_source().fill(bytes);
  return base::to_hex(bytes);
}

// Whether a request carries the token: as the query parameter "token" (a frame's address and
// its event stream cannot carry a header) or as "Authorization: Bearer <token>".
bool carries_token(const LiveRequest& req, const std::string& token) {
  const auto same = [&](const std::string& given) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
      diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
  };
  if (req.authorization.starts_with("Bearer ") && same(req.authorization.substr(7))) return true;
  return req.token && same(*req.token);
}

// Only the loopback addresses of this port are served, so a page elsewhere cannot reach the
// server through a name that resolves to loopback.
bool host_allowed(const std::string& host, int port) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == fmt::format("{}:{}", name, port)) return true;
  return false;
}

// The pages that may read the event stream: the program's own interface and loopback pages.
bool origin_allowed(const std::string& origin) {
  if (origin.starts_with("tallow://")) return true;
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"})
    if (origin.starts_with(prefix)) return true;
  return false;
}

struct FileStamp {
  std::int64_t mtime_ns = -1;
  std::int64_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

json::Value add_mark(const fs::path& document, const MarkRequest& request) {
  if (request.path == "selected")
    throw ToolError("this viewer keeps no selection: mark an element path such as /body/p[1]");
  json::Object mark;
  for (const auto& [key, value] : request.props) {
    if (std::find(std::begin(kMarkProps), std::end(kMarkProps), key) == std::end(kMarkProps))
      throw ToolError(fmt::format("unknown mark property {}: use find, color, note, tofix, regex",
                                  key));
    mark.set(key, value);
  }
  const std::string regex = member_text(json::Value(mark), "regex");
  if (!regex.empty() && regex != "true" && regex != "false")
    throw ToolError("regex must be true or false");
  if (regex == "true") {
    const re2::RE2 re(member_text(json::Value(mark), "find"), re2::RE2::Quiet);
    if (!re.ok()) throw ToolError(fmt::format("invalid regex: {}", re.error()));
  }
  if (member_text(json::Value(mark), "color").empty()) mark.set("color", kDefaultColor);
  const DocumentState state = state_of(document);
  {
    Package package = Package::open(state.document);
    std::unique_ptr<Editor> editor = make_editor(package);
    if (!element_text(*editor, request.path))
      throw ToolError(fmt::format("no element at {}", request.path));
  }
  mark.set("path", request.path);
  const StateLock lock(state.lock);
  json::Array marks = stored_marks(state);
  std::uint64_t highest = 0;
  for (const json::Value& m : marks) {
    const std::string id = member_text(m, "id");
    if (id.starts_with("m")) highest = std::max<std::uint64_t>(highest, std::strtoull(id.c_str() + 1, nullptr, 10));
  }
  mark.set("id", fmt::format("m{}", highest + 1));
  const json::Value stored(std::move(mark));
  marks.push_back(stored);
  write_state(state.marks, json::write(json::Value(marks)));
  Package package = Package::open(state.document);
  std::unique_ptr<Editor> editor = make_editor(package);
  return checked_mark(stored, *editor);
}

std::size_t remove_marks(const fs::path& document, const std::optional<std::string>& path) {
  const DocumentState state = state_of(document);
  const StateLock lock(state.lock);
  json::Array kept;
  std::size_t removed = 0;
  for (json::Value& m : stored_marks(state)) {
    if (!path || member_text(m, "path") == *path)
      ++removed;
    else
      kept.push_back(std::move(m));
  }
  if (removed) write_state(state.marks, json::write(json::Value(std::move(kept))));
  return removed;
}

json::Array current_marks(const fs::path& document) { return checked_marks(state_of(document)); }

void request_goto(const fs::path& document, const std::string& path) {
  const DocumentState state = state_of(document);
  if (!live_record(state))
    throw ToolError(fmt::format("no live preview of {} is running: start it with watch",
                                document.string()));
  Package package = Package::open(state.document);
  std::unique_ptr<Editor> editor = make_editor(package);
  if (!element_text(*editor, path)) throw ToolError(fmt::format("no element at {}", path));
  json::Object o;
  o.set("path", path);
  // A stamp of its own, so that the same jump asked twice is shown twice.
  o.set("at", static_cast<std::int64_t>(
                  std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
  write_state(state.jump, json::write(json::Value(std::move(o))));
}

std::optional<int> watcher_port(const fs::path& document) {
  const std::optional<Record> r = live_record(state_of(document));
  if (!r) return std::nullopt;
  return r->port;
}

bool stop_watcher(const fs::path& document) {
  const DocumentState state = state_of(document);
  const std::optional<Record> r = live_record(state);
  if (!r) {
    base::remove_quietly(state.record);
    return false;
  }
  ::kill(r->pid, SIGTERM);
  // The watcher removes its record as it ends.
  for (int i = 0; i < 50 && fs::exists(state.record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (fs::exists(state.record) && live_record(state)) {
    ::kill(r->pid, SIGKILL);
  }
  base::remove_quietly(state.record);
  return true;
}

void run_watcher(const fs::path& document, int port, std::chrono::seconds idle) {
  const DocumentState state = state_of(document);
  std::string body = content_html(state.document);  // fails here for a document it cannot show
  if (const std::optional<Record> other = live_record(state))
    throw ToolError(fmt::format("a live preview of {} already runs on port {}",
                                document.string(), other->port));

  // Signals are taken by one thread, so a stop reaches the server from a normal context.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  const std::string token = watch_token();
  Hub hub;
  std::mutex body_mutex;
  // Every request names this server's own address and carries the token; the rest are turned away
  // before anything of the document is read.
  LiveRoutes routes;
  routes.admit = [&](const LiveRequest& req) {
    if (!host_allowed(req.host, port)) return 403;
    if (!carries_token(req, token)) return 401;
    return 0;
  };
  routes.page = [&] {
    const std::lock_guard lock(body_mutex);
    return page_html(state.document, body);
  };
  routes.content = [&] {
    const std::lock_guard lock(body_mutex);
    return body;
  };
  // A viewer's stream: the marks first, then what the hub publishes, until it stops.
  class Stream final : public LiveEventStream {
   public:
    Stream(Hub& hub, const DocumentState& state) : hub_(hub), state_(state), seen_(hub.last()) {
      hub_.viewer_joined();
    }
    ~Stream() override { hub_.viewer_left(); }
    Batch next() override {
      Batch batch;
      if (first_) {
        first_ = false;
        batch.texts.push_back(event_text(mark_update(state_)));
        return batch;
      }
      batch.texts = hub_.next(seen_);
      batch.last = hub_.stopping();
      return batch;
    }

   private:
    Hub& hub_;
    const DocumentState& state_;
    std::uint64_t seen_;
    bool first_ = true;
  };
  routes.events = [&](const LiveRequest& req) -> std::unique_ptr<LiveEventStream> {
    if (!req.origin.empty() && !origin_allowed(req.origin)) return nullptr;
    return std::make_unique<Stream>(hub, state);
  };

  const auto make_server = reinterpret_cast<PloverkitLiveServer>(
      module_entry(kPloverkitLiveFile, kPloverkitLiveEntry, "live preview server"));
  const std::unique_ptr<LiveServer> server(make_server(&routes));
  if (!server->bind(port))
    throw ToolError(fmt::format("cannot listen on 127.0.0.1:{}: the port is in use or not allowed",
                                port));
  {
    json::Object record;
    record.set("pid", static_cast<std::int64_t>(::getpid()));
    record.set("port", static_cast<std::int64_t>(port));
    record.set("document", state.document.string());
    write_state(state.record, json::write(json::Value(std::move(record))));
  }
  std::fputs(fmt::format("watching {} at http://127.0.0.1:{}/?token={}\n",
                         state.document.string(), port, token)
                 .c_str(),
             stdout);
  std::fflush(stdout);

  const auto stop_all = [&] {
    hub.stop();
    server->stop();
  };
  std::thread signals([&] {
    int signal = 0;
    sigwait(&stops, &signal);
    stop_all();
  });
  // Watches the document, the marks and the jumps, and keeps the viewers' heartbeat.
  std::thread watcher([&] {
    FileStamp doc = stamp_of(state.document);
    std::string marks = read_or_empty(state.marks);
    std::string jump = read_or_empty(state.jump);
    auto beat = std::chrono::steady_clock::now();
    while (!hub.stopping()) {
      std::this_thread::sleep_for(kTick);
      if (const FileStamp now = stamp_of(state.document); !(now == doc)) {
        doc = now;
        try {
          std::string fresh = content_html(state.document);
          const std::lock_guard lock(body_mutex);
          body = std::move(fresh);
        } catch (const Error&) {
          continue;  // a save in progress: the next tick sees the finished file
        }
        hub.publish(event_text(action("reload")));
        hub.publish(event_text(mark_update(state)));
      }
      if (std::string now = read_or_empty(state.marks); now != marks) {
        marks = std::move(now);
        hub.publish(event_text(mark_update(state)));
      }
      if (std::string now = read_or_empty(state.jump); now != jump) {
        jump = std::move(now);
        try {
          json::Object o;
          o.set("action", "goto");
          o.set("path", member_text(json::parse(jump), "path"));
          hub.publish(event_text(json::Value(std::move(o))));
        } catch (const Error&) {
        }
      }
      if (std::chrono::steady_clock::now() - beat >= kHeartbeat) {
        beat = std::chrono::steady_clock::now();
        hub.publish(event_text(action("heartbeat")));
      }
      if (hub.idle_for(idle)) {
        ::kill(::getpid(), SIGTERM);  // ends the signal thread, which stops the server
        break;
      }
    }
  });
  server->listen();
  hub.stop();
  ::kill(::getpid(), SIGTERM);  // the signal thread may still wait; blocked, it stays pending
  signals.join();
  watcher.join();
  base::remove_quietly(state.record);
}

}  // namespace tallow::ploverkit
