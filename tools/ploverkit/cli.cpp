#include "cli.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/fs.h"
#include "editor.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "office/docx_writer.h"
#include "office/pptx_writer.h"
#include "office/xlsx_writer.h"
#include "package.h"
#include "views.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

namespace {

// The subcommands the core may pass through that this tool does not serve yet.
constexpr std::string_view kNotYetServed[] = {
    "get",   "add",      "remove",   "move", "merge", "refresh", "dump",  "validate", "swap",
    "import", "raw",     "raw-set",  "add-part", "watch", "unwatch", "mark", "unmark",
    "get-marks", "goto", "open",     "save"};

struct UsageError : Error {
  using Error::Error;
};

std::string failure_json(std::string_view message) {
  std::string out = "{\"success\":false,\"error\":";
  json::write_string(message, out);
  out += "}";
  return out;
}

// The options of a subcommand: "--name value" pairs and flags, the rest positional.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;
  bool json = false;

  std::optional<std::string> value(std::string_view name) const {
    for (const auto& [k, v] : values)
      if (k == name) return v;
    return std::nullopt;
  }
};

Options parse_options(const std::vector<std::string>& args, std::size_t from,
                      std::initializer_list<std::string_view> valued) {
  Options o;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      o.json = true;
    } else if (a.starts_with("--")) {
      if (std::find(valued.begin(), valued.end(), a.substr(2)) == valued.end())
        throw UsageError(fmt::format("unknown option {}", a));
      if (i + 1 >= args.size()) throw UsageError(fmt::format("{} needs a value", a));
      o.values.emplace_back(a.substr(2), args[++i]);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

CliOutput failed(std::string_view message, bool json) {
  CliOutput r;
  r.exit = Exit::Failed;
  r.err = std::string(message) + "\n";
  if (json) r.out = failure_json(message) + "\n";
  return r;
}

CliOutput create(const Options& o) {
  if (o.positional.size() != 1) throw UsageError("create takes one file");
  const fs::path path = o.positional[0];
  const std::optional<DocKind> kind = kind_of(path);
  if (!kind) throw ToolError(fmt::format("unknown document kind: {}", path.string()));
  std::string bytes;
  switch (*kind) {
    case DocKind::Word: bytes = office::write_empty_docx_package(); break;
    case DocKind::Excel: {
      office::xlsx::Workbook book;
      book.add_worksheet("Sheet1");
      bytes = book.to_bytes();
      break;
    }
    case DocKind::PowerPoint: bytes = office::write_pptx_package({}); break;
  }
  // Written beside the target and moved into place only when nothing is there.
  base::TempFileBeside tmp = base::create_temp_file_beside(path, 0644);
  try {
    base::write_all(tmp.fd.get(), bytes);
    tmp.fd.reset();
    base::rename_no_replace(tmp.path, path);
  } catch (const base::OsError& e) {
    base::remove_quietly(tmp.path);
    if (e.code() == EEXIST) throw ToolError(fmt::format("file already exists: {}", path.string()));
    throw ToolError(fmt::format("create {}: {}", path.string(), e.text()));
  }
  CliOutput r;
  r.out = o.json ? "{\"success\":true,\"data\":{\"path\":" + json::write(json::Value(path.string())) +
                       "}}\n"
                 : path.string() + "\n";
  return r;
}

CliOutput query(const Options& o) {
  if (o.positional.size() != 2) throw UsageError("query takes a file and paragraph or cell");
  const std::string& what = o.positional[1];
  if (what != "paragraph" && what != "cell")
    throw UsageError(fmt::format("query selects paragraph or cell, not {}", what));
  const std::optional<std::string> find = o.value("find");
  if (!find) throw UsageError("query needs --find <text>");
  Package package = Package::open(o.positional[0]);
  std::unique_ptr<Editor> editor = make_editor(package);
  const std::vector<Hit> hits =
      editor->query(what == "cell" ? Selector::Cell : Selector::Paragraph, *find);
  std::string out = "{\"success\":true,\"data\":{\"results\":[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ",";
    out += "{\"path\":";
    json::write_string(hits[i].path, out);
    out += ",\"text\":";
    json::write_string(hits[i].text, out);
    if (hits[i].value) {
      out += ",\"value\":";
      json::write_string(*hits[i].value, out);
    }
    out += "}";
  }
  out += "]}}\n";
  CliOutput r;
  r.out = std::move(out);
  return r;
}

CliOutput batch(const Options& o) {
  if (o.positional.size() != 1) throw UsageError("batch takes one file");
  const std::optional<std::string> input = o.value("input");
  if (!input) throw UsageError("batch needs --input <json file>");
  std::string text;
  try {
    text = base::read_file(*input);
  } catch (const Error& e) {
    return failed(fmt::format("cannot read {}: {}", *input, e.text()), true);
  }
  const BatchOutcome outcome = run_batch(o.positional[0], text);
  CliOutput r;
  r.exit = outcome.exit;
  r.out = outcome.reply + "\n";
  if (!outcome.error.empty()) r.err = outcome.error + "\n";
  return r;
}

CliOutput set(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::pair<std::string, std::string>> props;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      o.json = true;
    } else if (args[i] == "--prop") {
      if (i + 1 >= args.size()) throw UsageError("--prop needs key=value");
      const std::string& kv = args[++i];
      const std::size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--prop needs key=value");
      props.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (args[i].starts_with("--")) {
      throw UsageError(fmt::format("unknown option {}", args[i]));
    } else {
      o.positional.push_back(args[i]);
    }
  }
  if (o.positional.size() != 2) throw UsageError("set takes a file and an element path");
  if (props.empty()) throw UsageError("set needs at least one --prop key=value");
  std::string command = "[{\"command\":\"set\",\"path\":";
  json::write_string(o.positional[1], command);
  command += ",\"props\":{";
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (i) command += ",";
    json::write_string(props[i].first, command);
    command += ":";
    json::write_string(props[i].second, command);
  }
  command += "}}]";
  const BatchOutcome outcome = run_batch(o.positional[0], command);
  if (outcome.exit != Exit::Done) return failed(outcome.error, o.json);
  const json::Value reply = json::parse(outcome.reply);
  const json::Value& item = reply.find("data")->find("results")->as_array()[0];
  if (!item.find("success")->as_bool()) return failed(item.find("error")->as_string(), o.json);
  CliOutput r;
  r.out = o.json ? outcome.reply + "\n" : std::string(item.find("output")->as_string()) + "\n";
  return r;
}

CliOutput view(const Options& o) {
  if (o.positional.size() != 2) throw UsageError("view takes a file and pdf, screenshot or html");
  const std::string& mode = o.positional[1];
  const fs::path input = o.positional[0];
  CliOutput r;
  if (mode == "html") {
    r.out = view_html(input);
    return r;
  }
  if (mode != "pdf" && mode != "screenshot")
    throw UsageError(fmt::format("view mode {} is not served: use pdf, screenshot or html", mode));
  const std::optional<std::string> out = o.value("out");
  if (!out) throw UsageError(fmt::format("view {} needs --out <file>", mode));
  if (mode == "pdf")
    view_pdf(input, *out);
  else
    view_screenshot(input, *out);
  r.out = o.json ? "{\"success\":true,\"data\":{\"output\":" + json::write(json::Value(*out)) +
                       "}}\n"
                 : *out + "\n";
  return r;
}

}  // namespace

std::string usage_text() {
  return "usage: ploverkit <subcommand> [arguments]\n"
         "\n"
         "  help, --help                          this text\n"
         "  close <file>                          release the file (nothing is held open)\n"
         "  create <file>                         a new empty docx, xlsx or pptx\n"
         "  query <file> paragraph|cell --find <text> [--json]\n"
         "  batch <file> --input <json file> [--json]\n"
         "  set <file> <path> --prop key=value... [--json]\n"
         "  view <file> pdf --out <pdf>\n"
         "  view <file> screenshot --out <png>\n"
         "  view <file> html\n"
         "\n"
         "Paths: /body/p[N], /body/tbl[N]/tr[R]/tc[C]/p[K]; /slide[N]/shape[M]/p[K],\n"
         "/slide[N]/table[M]/tr[R]/tc[C]/p[K]; /{sheet}/{A1}, /{sheet}.\n"
         "Exit codes: 0 done, 1 failed (reason on stderr), 2 usage error.\n";
}

BatchOutcome run_batch(const std::string& document, std::string_view commands_json) {
  BatchOutcome outcome;
  const auto fail = [&](const std::string& message) {
    outcome.exit = Exit::Failed;
    outcome.reply = failure_json(message);
    outcome.error = message;
    return outcome;
  };
  json::Value commands;
  try {
    commands = json::parse(commands_json);
  } catch (const Error& e) {
    return fail(fmt::format("batch input is not valid JSON: {}", e.text()));
  }
  if (!commands.is_array()) return fail("batch input must be a JSON array of commands");
  try {
    Package package = Package::open(document);
    std::unique_ptr<Editor> editor = make_editor(package);
    std::string results;
    bool any_success = false;
    for (const json::Value& item : commands.as_array()) {
      std::string output, error;
      try {
        if (!item.is_object()) throw ToolError("a command must be an object");
        const json::Value* name = item.find("command");
        if (!name || !name->is_string()) throw ToolError("a command needs a \"command\" name");
        const json::Value* props = item.find("props");
        const json::Value no_props = json::Object();
        const json::Value& p = props ? *props : no_props;
        const auto text_member = [&](std::string_view key) {
          const json::Value* v = item.find(key);
          if (!v || !v->is_string())
            throw ToolError(fmt::format("{} needs a \"{}\"", std::string_view(name->as_string()), key));
          return std::string(v->as_string());
        };
        if (name->as_string() == "set")
          output = editor->set(text_member("path"), p);
        else if (name->as_string() == "add")
          output = editor->add(text_member("parent"), text_member("type"), p);
        else
          throw ToolError(fmt::format("unknown command {}", std::string_view(name->as_string())));
        any_success = true;
      } catch (const ToolError& e) {
        error = e.text();
      }
      if (!results.empty()) results += ",";
      if (error.empty()) {
        results += "{\"success\":true,\"output\":";
        json::write_string(output, results);
      } else {
        results += "{\"success\":false,\"error\":";
        json::write_string(error, results);
      }
      results += "}";
    }
    if (any_success) {
      editor->finish();
      package.save();
    }
    outcome.reply = "{\"success\":true,\"data\":{\"results\":[" + results + "]}}";
    return outcome;
  } catch (const ToolError& e) {
    return fail(e.text());
  }
}

CliOutput run_cli(const std::vector<std::string>& args) {
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  CliOutput r;
  if (args.empty()) {
    r.exit = Exit::Usage;
    r.err = usage_text();
    return r;
  }
  const std::string& sub = args[0];
  try {
    if (sub == "--help" || sub == "help" || sub == "-h") {
      r.out = usage_text();
      return r;
    }
    if (sub == "close") {
      if (args.size() < 2) throw UsageError("close takes a file");
      return r;
    }
    if (sub == "create") return create(parse_options(args, 1, {}));
    if (sub == "query") return query(parse_options(args, 1, {"find"}));
    if (sub == "batch") return batch(parse_options(args, 1, {"input"}));
    if (sub == "set") return set(args);
    if (sub == "view") return view(parse_options(args, 1, {"out"}));
    if (std::find(std::begin(kNotYetServed), std::end(kNotYetServed), sub) !=
        std::end(kNotYetServed)) {
      r.exit = Exit::Usage;
      r.err = fmt::format("ploverkit: 子命令 {} 尚不支持\n", sub);
      return r;
    }
    throw UsageError(fmt::format("unknown subcommand {}", sub));
  } catch (const UsageError& e) {
    r = {};
    r.exit = Exit::Usage;
    r.err = fmt::format("ploverkit: {}\n\n{}", e.text(), usage_text());
    return r;
  } catch (const Error& e) {
    return failed(e.text(), json);
  } catch (const std::exception& e) {
    return failed(e.what(), json);
  }
}

}  // namespace tallow::ploverkit
