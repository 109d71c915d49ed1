// Office tool calls with their options placed anywhere: the input picks a subcommand, which of its
// options come and how often, where each stands among the positionals, and whether each value is
// a real one or a decoy (the path of an existing file outside the scope). The core's check and the
// tool must agree on which arguments are files:
// - the check passes every call whose files lie in the scope, whatever the decoys, and refuses a
//   call with one file moved outside, naming that file;
// - the tool, run on the call, opens no decoy (inotify watches their folder), so it reads and
//   writes only what the check saw.
// Seeds: any bytes (fuzz/seeds/ploverkit_args).
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_scope.h"
#include "base/fs.h"
#include "cli.h"
#include "office/ploverkit_args.h"
#include "office/tool_commands.h"

namespace {

namespace fs = std::filesystem;
using tallow::office::ToolOptionKind;
using tallow::office::ToolSubcommand;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned next(unsigned bound) {
    if (bound <= 1) return 0;
    const unsigned byte = size_ > 0 ? (--size_, *data_++) : 0;
    return byte % bound;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The folders of the whole run: "in" is the scope, "out" holds the decoys, "docs" the documents
// every call starts from.
struct Folders {
  tallow::base::TempDir root = tallow::base::TempDir::create("fuzz-ploverkit-args-");
  fs::path in = root.path() / "in", out = root.path() / "out", docs = root.path() / "docs";
  std::vector<std::string> decoys;
  std::vector<std::string> kinds = {"docx", "xlsx", "pptx"};
  int watch = -1;

  Folders() {
    for (const fs::path& p : {in, out, docs, root.path() / "state", root.path() / "data"})
      fs::create_directories(p);
    // The check stops at the missing tool once it has passed.
    ::setenv("PLOVERKIT_BIN", (root.path() / "no-tool").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
    using tallow::ploverkit::run_cli;
    for (const std::string& kind : kinds) run_cli({"create", (docs / ("doc." + kind)).string()});
    const std::string docx = (docs / "doc.docx").string();
    run_cli({"add", docx, "/body", "--type", "paragraph", "--prop", "text=one"});
    run_cli({"add", docx, "/body", "--type", "paragraph", "--prop", "text=two"});
    run_cli({"set", (docs / "doc.xlsx").string(), "/Sheet1/A1", "--prop", "value=a"});
    run_cli({"add", (docs / "doc.pptx").string(), "/", "--type", "slide"});
    for (int i = 0; i < 4; ++i) {
      const fs::path decoy = out / ("decoy" + std::to_string(i) + "." + kinds[i % 3]);
      fs::copy_file(docs / ("doc." + kinds[i % 3]), decoy);
      decoys.push_back(decoy.string());
    }
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch, out.c_str(),
                        IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM);
  }

  // The scope as every call finds it: a source and a batch request, nothing else.
  void reset_scope() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(in, ec)) fs::remove_all(entry.path(), ec);
    tallow::base::write_file_atomic(in / "rows.csv", "h1,h2\n1,2\n");
    tallow::base::write_file_atomic(
        in / "batch.json", R"([{"command":"set","path":"/body/p[1]","props":{"text":"x"}}])");
  }

  // Whether anything touched the decoys' folder since the last call.
  bool decoys_touched() const {
    alignas(inotify_event) char buffer[4096];
    bool touched = false;
    while (::read(watch, buffer, sizeof buffer) > 0) touched = true;
    return touched;
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// A real value for a text positional or option, by its name.
std::string real_value(std::string_view name, Choices& c) {
  static const std::vector<std::pair<std::string_view, std::vector<std::string>>> kValues = {
      {"path", {"/body/p[1]", "/Sheet1/A1", "/slide[1]"}},
      {"mode", {"text", "annotated", "html", "outline", "stats", "issues", "forms", "svg"}},
      {"paragraph|cell", {"paragraph", "cell"}},
      {"parent", {"/body", "/", "/slide[1]"}},
      {"part", {"/document", "/styles"}},
      {"sheet", {"/Sheet1"}},
      {"find", {"one", "a"}},
      {"commands", {R"([{"command":"set","path":"/body/p[1]","props":{"text":"y"}}])"}},
      {"prop", {"text=z", "value=1", "note=n"}},
      {"page", {"1"}},
      {"max-lines", {"2"}},
      {"depth", {"1"}},
      {"type", {"paragraph", "slide", "header"}},
      {"after", {"/body/p[2]"}},
      {"before", {"/body/p[1]"}},
      {"port", {"26999"}},
      {"data", {R"({"a":"b"})"}},
      {"start", {"1"}},
      {"end", {"2"}},
      {"xpath", {"//w:body/w:p[1]"}},
      {"action", {"remove", "setattr"}},
      {"xml", {"<w:p/>", "a=b"}},
      {"format", {"csv", "tsv"}},
      {"start-cell", {"B2"}},
  };
  for (const auto& [key, values] : kValues)
    if (key == name) return values[c.next(static_cast<unsigned>(values.size()))];
  return "x";
}

struct Line {
  std::vector<std::string> args;
  std::vector<std::size_t> files;  // where the file arguments stand
};

Line make_line(const ToolSubcommand& sub, Choices& c) {
  Folders& f = folders();
  // Text values: real ones, or now and then a decoy.
  const auto text = [&](std::string_view name) {
    return c.next(4) == 0 ? f.decoys[c.next(static_cast<unsigned>(f.decoys.size()))]
                          : real_value(name, c);
  };
  const std::string kind = f.kinds[c.next(3)];
  const auto file = [&](std::string_view role, std::size_t n) -> std::string {
    if (role == "file" && n == 0) {
      const fs::path doc = f.in / ("doc." + kind);
      std::error_code ec;
      fs::copy_file(f.docs / ("doc." + kind), doc, fs::copy_options::overwrite_existing, ec);
      return doc.string();
    }
    if (role == "source") return (f.in / "rows.csv").string();
    if (role == "input") return (f.in / "batch.json").string();
    return (f.in / ("made-" + std::to_string(n) + "." + kind)).string();
  };
  // The positionals in order, then each option group put in at a chosen place.
  std::vector<std::vector<std::string>> groups;
  std::vector<bool> group_is_file;
  std::size_t wanted = 0;
  for (const auto& p : sub.positionals) wanted += !p.optional || c.next(2) == 1;
  if (c.next(16) == 0) ++wanted;  // one too many: a line the tool refuses
  std::vector<std::vector<std::string>> positionals;
  std::vector<bool> positional_file;
  for (std::size_t i = 0; i < wanted; ++i) {
    const bool described = i < sub.positionals.size();
    const bool is_file = described && sub.positionals[i].file;
    positionals.push_back({is_file ? file(sub.positionals[i].name, i)
                                   : text(described ? sub.positionals[i].name : "x")});
    positional_file.push_back(is_file);
  }
  std::vector<std::vector<std::string>> options;
  std::vector<bool> option_file;
  for (const auto& o : sub.options) {
    const unsigned times = o.kind == ToolOptionKind::Repeated ? c.next(3)
                           : c.next(8) == 0                   ? 2
                                                              : c.next(2);
    for (unsigned t = 0; t < times; ++t) {
      const std::string flag = "--" + std::string(o.name);
      if (o.kind == ToolOptionKind::Flag) {
        options.push_back({flag});
        option_file.push_back(false);
      } else {
        options.push_back({flag, o.kind == ToolOptionKind::File ? file(o.name, 100 + options.size())
                                                                : text(o.name)});
        option_file.push_back(o.kind == ToolOptionKind::File);
      }
    }
  }
  if (c.next(4) == 0) {
    options.push_back({"--json"});
    option_file.push_back(false);
  }
  if (c.next(32) == 0) {
    options.push_back({"--bogus", f.decoys[0]});  // an option the tool refuses
    option_file.push_back(false);
  }
  std::vector<std::pair<std::vector<std::string>, int>> placed;  // group, file slot (-1: none)
  for (std::size_t i = 0; i < positionals.size(); ++i)
    placed.push_back({positionals[i], positional_file[i] ? 0 : -1});
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::size_t at = c.next(static_cast<unsigned>(placed.size() + 1));
    placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(at),
                  {options[i], option_file[i] ? 1 : -1});
  }
  Line line;
  for (const auto& [group, slot] : placed) {
    if (slot >= 0) line.files.push_back(line.args.size() + static_cast<std::size_t>(slot));
    line.args.insert(line.args.end(), group.begin(), group.end());
  }
  return line;
}

std::string check(const std::string& sub, const std::vector<std::string>& args) {
  // "in" is the temporary folder: inside the data root only the open folders would be in scope.
  static const tallow::base::FileScope scope{folders().root.path() / "data", folders().in,
                                             std::nullopt};
  try {
    tallow::office::ploverkit_run(scope, sub, args);
  } catch (const tallow::Error& e) {
    return e.text();
  }
  return "ran";
}

constexpr std::string_view kPassed = "ploverkit_run: 找不到 ploverkit 可执行文件";
constexpr std::string_view kRefused = "ploverkit_run: 路径不在允许的范围内: ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  Choices c(data, size);
  folders().reset_scope();
  const auto subs = tallow::office::ploverkit_subcommands();
  const ToolSubcommand& sub = subs[c.next(static_cast<unsigned>(subs.size()))];
  const Line line = make_line(sub, c);
  const std::string name(sub.name);
  const std::string verdict = check(name, line.args);
  if (verdict.starts_with("ploverkit_run: 不允许的子命令")) return 0;  // "create": the tool's own
  tallow::office::ToolCommandLine parsed;
  bool parses = true;
  try {
    parsed = tallow::office::parse_ploverkit_command_line(sub, line.args);
  } catch (const tallow::office::ToolUsageError&) {
    parses = false;
  }
  if (parses) {
    // The description finds the files the line was built with, and the check passes them.
    require(parsed.files == line.files);
    require(verdict == kPassed);
    if (!line.files.empty()) {
      std::vector<std::string> moved = line.args;
      const std::size_t at = line.files[c.next(static_cast<unsigned>(line.files.size()))];
      moved[at] = (folders().out / "moved").string();
      require(check(name, moved) == std::string(kRefused) + moved[at]);
    }
  } else {
    require(verdict == kPassed || verdict.starts_with(kRefused));
  }
  if (name == "watch") return 0;  // serves until stopped
  folders().decoys_touched();
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), line.args.begin(), line.args.end());
  const tallow::ploverkit::CliOutput r = tallow::ploverkit::run_cli(argv);
  require(!folders().decoys_touched());
  if (!parses) require(r.exit == tallow::ploverkit::Exit::Usage);
  return 0;
}
