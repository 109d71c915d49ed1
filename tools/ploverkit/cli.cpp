/*
 * Runs one ploverkit command line against a Word, Excel or PowerPoint file and returns what to
 * print and how to exit. run_cli looks up the subcommand, parses its options and hands them to one
 * handler, which builds a CliOutput. The set and add handlers write their options as a one-command
 * JSON batch and go through run_batch, the path the batch subcommand takes too. Handlers that edit
 * through an Editor call its finish() before the package's save(), so an exception on the way
 * skips the save. Errors travel up as exceptions, and run_cli maps them to the usage exit or a
 * failed reply.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/unicode.h"
#include "docparse/ooxml_package.h"
#include "docparse/xml.h"
#include "editor.h"
#include "fields.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "live.h"
#include "merge.h"
#include "office/docx_writer.h"
#include "office/ploverkit_args.h"
#include "office/pptx_writer.h"
#include "office/xlsx_writer.h"
#include "package.h"
#include "parts.h"
#include "raw.h"
#include "structure.h"
#include "views.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

namespace {


// Marks a mistake in how the command was called. It adds nothing to Error but its type, which
// run_cli catches ahead of Error to answer with the usage text and Exit::Usage. Throw ToolError
// instead where the call is well formed but the request cannot be carried out.
struct UsageError : Error {
  using Error::Error;
};

// The closing line break is left off, unlike in success_json, because run_batch keeps this text as
// its reply and batch() and failed() append the break themselves.
std::string failure_json(std::string_view message) {
  std::string out = "{\"success\":false,\"error\":";
  json::write_string(message, out);
  out += "}";
  return out;
}

// Ends with a line break, so callers put the result into CliOutput::out as it is.
std::string success_json(const json::Value& data) {
  std::string out = "{\"success\":true,\"data\":";
  json::write(data, out);
  out += "}\n";
  return out;
}

constexpr std::size_t kMaxDepth = 100;
// The usage text spells out this port and the idle time below (300 seconds, given there as 5
// minutes) by hand, so change them together.
constexpr int kDefaultWatchPort = 26315;
constexpr std::chrono::seconds kWatchIdle{300};

// A strict parse: "12" gives 12, while "", "-1", "+1", " 5", "12a" and a number too large for
// size_t give nothing. from_chars stops happily after the 12 of "12a", which is why its end is
// compared with the end of the text. Zero is accepted, so callers that count from 1 refuse it
// themselves.
std::optional<std::size_t> whole_number(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The first `count` lines of `text`, and a last line saying how many were left out.
std::string first_lines(std::string text, std::size_t count) {
  // Offset just past the last line break found, so after the loop everything before it is kept.
  // For "a\nb\nc" and a count of 1 it ends at 2.
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    at = text.find('\n', at);
    if (at == std::string::npos) return text;
    ++at;
  }
  // The text ends exactly with the last kept line. Without this return, "a\n" cut to one line
  // would gain a trailer about 0 more lines.
  if (at >= text.size()) return text;
  std::size_t rest = 0;
  for (std::size_t i = at; i < text.size(); ++i) rest += text[i] == '\n';
  // A last line without a line break is a line too: in "a\nb\nc" cut to one line, the rest "b\nc"
  // holds one break but two lines, and the trailer says 2.
  if (text.back() != '\n') ++rest;
  text.resize(at);
  text += fmt::format("... ({} more lines)\n", rest);
  return text;
}

// A command line as the shared description parses it (office/ploverkit_args.h): the core
// decides from the same description which arguments of a call name files.
using Options = office::ToolCommandLine;

// A reply of `data`: wrapped as a success with --json, else shown as indented JSON.
CliOutput reply(const Options& o, const json::Value& data) {
  CliOutput r;
  r.out = o.json ? success_json(data) : json::write_pretty(data) + "\n";
  return r;
}

// The reason goes to stderr in both modes; with --json, stdout carries it as an object as well.
CliOutput failed(std::string_view message, bool json) {
  CliOutput r;
  r.exit = Exit::Failed;
  r.err = std::string(message) + "\n";
  if (json) r.out = failure_json(message) + "\n";
  return r;
}

// The kind is taken from the path, and the whole package is built in memory before any file is
// made, so a failure while building leaves nothing on disk.
CliOutput create(const Options& o) {
  const fs::path path = o.positional[0];
  const std::optional<DocKind> kind = kind_of(path);
  if (!kind) throw ToolError(fmt::format("unknown document kind: {}", path.string()));
  std::string bytes;
  switch (*kind) {
    case DocKind::Word: bytes = office::write_empty_docx_package(); break;
    case DocKind::Excel: {
      office::xlsx::Workbook book;
      // Excel does not open a workbook without a sheet, so an empty one still gets its first.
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
    // Closes the file before the rename, so that the final name only ever stands for a completely
    // written document.
    tmp.fd.reset();
    base::rename_no_replace(tmp.path, path);
  } catch (const base::OsError& e) {
    // A failed write and a failed rename both end up here, so the temporary file goes away in
    // either case. EEXIST means the name was already taken; that file is left untouched and gets a
    // message of its own.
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

// Replies in JSON with or without --json. The selector and --find are checked before the package
// is opened, so a wrong call is reported as such even when the file cannot be read.
CliOutput query(const Options& o) {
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
    // The value key is written only for hits that carry one, so readers of the reply must treat it
    // as optional.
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

// The reply is JSON whatever --json says. The exit code tells only whether the batch as a whole
// ran; a command that failed is reported in its own result.
CliOutput batch(const Options& o) {
  const std::optional<std::string> input = o.value("input"), commands = o.value("commands");
  // Equal has_value() answers mean both options were given or neither, and both cases are refused.
  if (input.has_value() == commands.has_value())
    throw UsageError("batch needs one of --input <json file> or --commands <json>");
  std::string text;
  if (commands) {
    text = *commands;
  } else {
    try {
      text = base::read_file(*input);
    } catch (const Error& e) {
      // The fixed true keeps this failure in JSON too, in line with the other replies of a batch.
      return failed(fmt::format("cannot read {}: {}", *input, e.text()), true);
    }
  }
  const BatchOutcome outcome = run_batch(o.positional[0], text, o.has("stop-on-error"));
  CliOutput r;
  r.exit = outcome.exit;
  r.out = outcome.reply + "\n";
  if (!outcome.error.empty()) r.err = outcome.error + "\n";
  return r;
}

// The "--prop key=value" pairs given, in order.
std::vector<std::pair<std::string, std::string>> props_of(const Options& o) {
  std::vector<std::pair<std::string, std::string>> props;
  for (const std::string& kv : o.all_values("prop")) {
    // Splits at the first "=", so "a=b=c" gives the key "a" with the value "b=c", and "a=" an
    // empty value, while "=x" is refused. Repeated keys stay separate pairs.
    const std::size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--prop needs key=value");
    props.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return props;
}

// One edit run as a batch of one: saved only when it succeeded.
CliOutput single_edit(const Options& o, const std::string& command) {
  const BatchOutcome outcome = run_batch(o.positional[0], command);
  // Failure has two levels. This one is a batch that could not run at all; an edit that failed
  // inside the batch still ends in Exit::Done, so its own result has to be read from the reply
  // below.
  if (outcome.exit != Exit::Done) return failed(outcome.error, o.json);
  const json::Value parsed = json::parse(outcome.reply);
  // run_batch writes one result per command and one command was sent, so index 0 exists. The
  // pointers from find() are used unchecked on the strength of that layout: renaming a key in
  // run_batch's reply breaks this. The reference points into `parsed`, which must outlive it.
  const json::Value& item = parsed.find("data")->find("results")->as_array()[0];
  if (!item.find("success")->as_bool()) return failed(item.find("error")->as_string(), o.json);
  CliOutput r;
  // With --json the whole batch reply goes out, not just the output text, so set, add and batch
  // answer in the same shape.
  r.out = o.json ? outcome.reply + "\n" : std::string(item.find("output")->as_string()) + "\n";
  return r;
}

// Property values travel as JSON strings whatever they look like: "--prop size=12" sends the text
// "12", and reading it as a number is left to the editor. write_string does the quoting and
// escaping, so a quote in a path or value cannot end the string early.
CliOutput set(const Options& o) {
  const std::vector<std::pair<std::string, std::string>> props = props_of(o);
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
  return single_edit(o, command);
}

// The document's views kept in the reply itself: its text, its annotated content and its HTML.
// --max-lines keeps the first lines of a text form.
json::Value content_view(const fs::path& input, const std::string& mode, const Options& o) {
  const std::optional<std::string> pages_text = o.value("page");
  const std::optional<std::string> max_lines_text = o.value("max-lines");
  if (mode == "html") {
    // An option that a mode has no use for is refused rather than ignored, here and in the modes
    // below, so the caller never takes a full view for a limited one.
    if (pages_text || max_lines_text)
      throw UsageError("view html takes no --page or --max-lines");
    // The HTML view gets the path and not an opened package, unlike the other modes here.
    return json::Value(view_html(input));
  }
  if (mode == "svg") {
    if (max_lines_text) throw UsageError("view svg takes no --max-lines");
    const PageSet pages = pages_text ? PageSet::parse(*pages_text) : PageSet();
    Package package = Package::open(input);
    return make_editor(package)->svg(pages);
  }
  if (mode == "outline" || mode == "stats" || mode == "issues" || mode == "forms") {
    if (pages_text || max_lines_text)
      throw UsageError(fmt::format("view {} takes no --page or --max-lines", mode));
    Package package = Package::open(input);
    std::unique_ptr<Editor> editor = make_editor(package);
    return structure_view(package, *editor, mode);
  }
  // Only text and annotated get this far: the other modes have returned above, and view() passes
  // no further names.
  const PageSet pages = pages_text ? PageSet::parse(*pages_text) : PageSet();
  Package package = Package::open(input);
  std::unique_ptr<Editor> editor = make_editor(package);
  json::Value content;
  if (mode == "text") {
    std::string text;
    editor->write_text(text, pages);
    content = json::Value(text);
  } else {
    content = editor->annotated(pages);
  }
  if (!max_lines_text) return content;
  // The annotated form may be something other than a string, which has no lines to cut. This is
  // known only once the content exists, so the check cannot move up to the other option checks.
  if (!content.is_string()) throw UsageError("--max-lines applies to text content only");
  const std::optional<std::size_t> max_lines = whole_number(*max_lines_text);
  if (!max_lines || *max_lines == 0) throw UsageError("--max-lines needs a whole number above 0");
  return json::Value(first_lines(std::string(content.as_string()), *max_lines));
}

// The modes fall into two groups. The first puts the view into the reply itself; pdf and
// screenshot write it to the file named by --out and reply with that path.
CliOutput view(const Options& o) {
  const std::string& mode = o.positional[1];
  const fs::path input = o.positional[0];
  CliOutput r;
  if (mode == "text" || mode == "annotated" || mode == "html" || mode == "outline" ||
      mode == "stats" || mode == "issues" || mode == "forms" || mode == "svg") {
    const json::Value content = content_view(input, mode, o);
    if (o.json) {
      json::Object data;
      data.set("mode", mode);
      data.set("content", content);
      r.out = success_json(json::Value(std::move(data)));
    } else {
      // String content is printed raw and anything else as indented JSON. A line break is added
      // only when one is missing, so text that ends in one gains no blank line, and empty content
      // prints nothing.
      r.out = content.is_string() ? std::string(content.as_string()) : json::write_pretty(content);
      if (!r.out.empty() && r.out.back() != '\n') r.out += '\n';
    }
    return r;
  }
  if (mode != "pdf" && mode != "screenshot")
    throw UsageError(fmt::format(
        "view mode {} is not served: use text, annotated, html, outline, stats, issues, forms, "
        "svg, pdf or screenshot",
        mode));
  if (o.value("page") || o.value("max-lines"))
    throw UsageError(fmt::format("view {} takes no --page or --max-lines", mode));
  // Read only after the mode is known, because only pdf and screenshot need an output file; for
  // them a missing --out is a usage error.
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

// Without --depth the element is read with a depth of 1; 0 is allowed. The range is checked while
// the number is still a size_t, so a huge value is refused before the cast to int could change it.
CliOutput get(const Options& o) {
  int depth = 1;
  if (const std::optional<std::string> d = o.value("depth")) {
    const std::optional<std::size_t> n = whole_number(*d);
    if (!n || *n > kMaxDepth) throw UsageError(fmt::format("--depth needs 0 to {}", kMaxDepth));
    depth = static_cast<int>(*n);
  }
  Package package = Package::open(o.positional[0]);
  std::unique_ptr<Editor> editor = make_editor(package);
  const json::Value element = editor->get(o.positional[1], depth);
  CliOutput r;
  r.out = o.json ? success_json(element) : json::write_pretty(element) + "\n";
  return r;
}

// open and save: this tool keeps nothing resident between runs (each command reads the file and
// saves it whole before it exits), so both check that the document opens and report that.
CliOutput check_document(const Options& o, std::string_view verb) {
  Package package = Package::open(o.positional[0]);
  // The editor is dropped at once: the check is whether making it throws for this document.
  make_editor(package);
  json::Object data;
  data.set("path", o.positional[0]);
  data.set("resident", false);
  data.set("message", verb == "open"
                          ? "the document opens; every command reads and saves it in its own run"
                          : "nothing to save: every command saved its change when it ran");
  CliOutput r;
  r.out = o.json ? success_json(json::Value(std::move(data))) : o.positional[0] + "\n";
  return r;
}

// An add as a batch of one: the new element goes last under its parent.
CliOutput add_element(const Options& o) {
  // Unlike set, add may come without any --prop, and then sends an empty props object.
  const std::vector<std::pair<std::string, std::string>> props = props_of(o);
  const std::optional<std::string> type = o.value("type");
  if (!type) throw UsageError("add needs --type <element type>");
  // A ToolError and not a UsageError, so this ends as a failed request with its reason and without
  // the usage text.
  if (o.value("after") || o.value("before"))
    throw ToolError("add places the new element last under its parent: --after and --before "
                    "are not supported");
  std::string command = "[{\"command\":\"add\",\"parent\":";
  json::write_string(o.positional[1], command);
  command += ",\"type\":";
  json::write_string(*type, command);
  command += ",\"props\":{";
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (i) command += ",";
    json::write_string(props[i].first, command);
    command += ":";
    json::write_string(props[i].second, command);
  }
  command += "}}]";
  return single_edit(o, command);
}

// The part a relationships part belongs to: "word/_rels/document.xml.rels" is
// "word/document.xml"'s, "_rels/.rels" the package's own ("").
std::string source_of_relationships(std::string_view rels) {
  // The 6 is the length of "_rels/" and the 5 below that of ".rels". For
  // "word/_rels/document.xml.rels" this offset is 5, the name from 11 on is "document.xml.rels",
  // and cutting the ending and putting "word/" in front gives the owner. For "_rels/.rels" nothing
  // remains on either side, hence the empty result.
  const std::size_t at = rels.rfind("_rels/");
  std::string name(rels.substr(at + 6));
  name.resize(name.size() - 5);  // ".rels"
  return std::string(rels.substr(0, at)) + name;
}

// A structural check: every XML part parses, every internal relationship reaches a part, every
// part has a content type, and the document reads as its kind. Problems are the answer, not a
// failure; a file that is no Office package fails as every subcommand does.
CliOutput validate(const Options& o) {
  Package package = Package::open(o.positional[0]);
  json::Array issues;
  const auto issue = [&](std::string text) { issues.push_back(json::Value(std::move(text))); };
  const std::vector<std::string> parts = package.stored_part_names();
  std::vector<std::string> overrides, defaults;
  try {
    // An Override names one part with a leading slash, a Default covers an extension written
    // without its dot. Extensions are compared in lower case, so "PNG" and "png" match. local_name
    // lets the elements be found under a namespace prefix too.
    for (pugi::xml_node n : package.read("[Content_Types].xml").document_element().children()) {
      const std::string_view kind = docparse::xml::local_name(n.name());
      if (kind == "Override") overrides.emplace_back(n.attribute("PartName").value());
      if (kind == "Default") defaults.push_back(base::ascii_lower(n.attribute("Extension").value()));
    }
  } catch (const ToolError& e) {
    issue(e.text());
  }
  for (const std::string& part : parts) {
    if (part == "[Content_Types].xml") continue;
    // By the name's last dot: the package's own "_rels/.rels" has no extension to the
    // filesystem library, yet takes the "rels" default.
    const std::size_t dot = part.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, so "a.b/c" has no extension.
    // The result keeps its dot, as in ".xml".
    const std::string ext = dot == std::string::npos || part.find('/', dot) != std::string::npos
                                ? std::string()
                                : base::ascii_lower(part.substr(dot));
    // Stored names have no leading slash, so one is added for the Override lookup, and substr(1)
    // drops the dot for the Default lookup. "word/document.xml" is typed by either
    // "/word/document.xml" or "xml".
    const bool typed =
        std::find(overrides.begin(), overrides.end(), "/" + part) != overrides.end() ||
        (!ext.empty() && std::find(defaults.begin(), defaults.end(), ext.substr(1)) != defaults.end());
    if (!typed) issue(fmt::format("{}: no content type", part));
    // Images and other binary parts need a content type but are not parsed.
    if (ext != ".xml" && ext != ".rels") continue;
    try {
      package.read(part);
    } catch (const ToolError& e) {
      issue(e.text());
      // A relationships part that does not parse cannot be asked for its targets, so its links are
      // not checked on top of the issue just noted.
      continue;
    }
    if (ext != ".rels") continue;
    // External relationships point outside the package, so no part is looked up for them.
    for (const PartRelationship& r : package.relationships(source_of_relationships(part)))
      if (!r.external && !package.has_part(r.target))
        issue(fmt::format("{}: relationship {} points to the missing part {}", part, r.id, r.target));
  }
  // Read as its kind only when the parts are sound, so one damage is told once.
  if (issues.empty()) {
    try {
      std::unique_ptr<Editor> editor = make_editor(package);
      // The text is thrown away; writing it makes the editor walk the document, which brings out
      // damage that parsing part by part does not show.
      std::string text;
      editor->write_text(text, PageSet());
    } catch (const ToolError& e) {
      issue(e.text());
    }
  }
  json::Object data;
  // Has to be worked out before the array is moved into the reply below.
  data.set("valid", issues.empty());
  data.set("parts", static_cast<std::int64_t>(parts.size()));
  data.set("issues", std::move(issues));
  return reply(o, json::Value(std::move(data)));
}

CliOutput remove_element(const Options& o) {
  Package package = Package::open(o.positional[0]);
  std::unique_ptr<Editor> editor = make_editor(package);
  const std::string removed = editor->remove(o.positional[1]);
  // An error from remove() skips both this and the save, so the file is not rewritten after a path
  // that could not be removed.
  editor->finish();
  package.save();
  json::Object data;
  data.set("path", removed);
  CliOutput r;
  r.out = o.json ? success_json(json::Value(std::move(data))) : removed + "\n";
  return r;
}

CliOutput watch(const Options& o) {
  int port = kDefaultWatchPort;
  if (const std::optional<std::string> p = o.value("port")) {
    const std::optional<std::size_t> n = whole_number(*p);
    // Checked before the cast to int, with 0 refused as well: a port given by the caller must be a
    // definite one.
    if (!n || *n < 1 || *n > 65535) throw UsageError("--port needs 1 to 65535");
    port = static_cast<int>(*n);
  }
  run_watcher(o.positional[0], port, kWatchIdle);
  // The handler has nothing to report once run_watcher comes back, so the reply is empty.
  return {};
}

CliOutput unwatch(const Options& o) {
  json::Object data;
  data.set("path", o.positional[0]);
  data.set("stopped", stop_watcher(o.positional[0]));
  return reply(o, json::Value(std::move(data)));
}

CliOutput go_to(const Options& o) {
  request_goto(o.positional[0], o.positional[1]);
  json::Object data;
  data.set("path", o.positional[1]);
  return reply(o, json::Value(std::move(data)));
}

CliOutput mark(const Options& o) {
  // Takes the same key=value pairs as set, but none are required here.
  const json::Value added = add_mark(o.positional[0], {o.positional[1], props_of(o)});
  return reply(o, added);
}

CliOutput unmark(const Options& o) {
  const std::optional<std::string> path = o.value("path");
  // True when both --path and --all are given or both are missing. Past this check an empty `path`
  // can only mean --all, and it goes to remove_marks in that form.
  if (path.has_value() == o.has("all"))
    throw UsageError("unmark takes exactly one of --path <path> or --all");
  json::Object data;
  data.set("removed", static_cast<std::int64_t>(remove_marks(o.positional[0], path)));
  return reply(o, json::Value(std::move(data)));
}

CliOutput get_marks(const Options& o) {
  json::Object data;
  data.set("marks", current_marks(o.positional[0]));
  return reply(o, json::Value(std::move(data)));
}

// The JSON object of --data as key and text pairs. Throws UsageError for text that is not a
// non-empty object, ToolError for a value without a text form.
std::vector<std::pair<std::string, std::string>> merge_values(const std::string& text) {
  json::Value data;
  try {
    data = json::parse(text);
  } catch (const Error& e) {
    throw UsageError(fmt::format("--data is not valid JSON: {}", e.text()));
  }
  // An empty object is refused as well, since it would name nothing to fill and the document would
  // be saved for no change.
  if (!data.is_object() || data.as_object().size() == 0)
    throw UsageError("--data must be a JSON object of placeholder names and values");
  std::vector<std::pair<std::string, std::string>> values;
  for (const json::Member& m : data.as_object()) {
    const std::optional<std::string> v = text_of(m.value);
    if (!v)
      throw ToolError(fmt::format("the value of {} must be a string, a number or a boolean",
                                  std::string_view(m.key.as_string())));
    values.emplace_back(std::string(m.key.as_string()), *v);
  }
  return values;
}

// Fills the "{{key}}" placeholders in place, or into a copy at --output (the template stays).
CliOutput merge(const Options& o) {
  const std::optional<std::string> data = o.value("data");
  if (!data) throw UsageError("merge needs --data <json object>");
  // The data is checked in full before the document is opened, so one bad value stops the merge
  // before any placeholder is filled.
  const auto values = merge_values(*data);
  Package package = Package::open(o.positional[0]);
  const std::vector<MergeCount> counts = merge_placeholders(package, values);
  const std::optional<std::string> output = o.value("output");
  if (output)
    package.save_as(*output);
  else
    package.save();
  json::Object replaced;
  json::Array unmatched;
  std::int64_t total = 0;
  for (const MergeCount& c : counts) {
    replaced.set(c.key, static_cast<std::int64_t>(c.replaced));
    total += static_cast<std::int64_t>(c.replaced);
    // A key found nowhere is no failure: it stays in `replaced` with 0 and is listed here too.
    // Counts of 2 for "name" and 0 for "date" give 2 replacements and "date" as unmatched.
    if (c.replaced == 0) unmatched.push_back(json::Value(c.key));
  }
  json::Object out;
  out.set("path", output ? *output : o.positional[0]);
  out.set("replaced", std::move(replaced));
  out.set("replacements", total);
  out.set("unmatched", std::move(unmatched));
  return reply(o, json::Value(std::move(out)));
}

// "move <file> <path> --before|--after <path>".
CliOutput move(const Options& o) {
  const std::optional<std::string> before = o.value("before"), after = o.value("after");
  // Equal answers mean both or neither. Once past this, an empty `before` guarantees that `after`
  // holds a value, which the dereference in the move() call relies on.
  if (before.has_value() == after.has_value())
    throw UsageError("move takes exactly one of --before <path> or --after <path>");
  Package package = Package::open(o.positional[0]);
  std::unique_ptr<Editor> editor = make_editor(package);
  const std::string moved =
      editor->move(o.positional[1], before ? Place::Before : Place::After, before ? *before : *after);
  editor->finish();
  package.save();
  json::Object data;
  data.set("from", o.positional[1]);
  data.set("path", moved);
  return reply(o, json::Value(std::move(data)));
}

CliOutput swap(const Options& o) {
  Package package = Package::open(o.positional[0]);
  std::unique_ptr<Editor> editor = make_editor(package);
  // Both paths are resolved by the editor in one call, so neither can be shifted by a first,
  // separate move.
  editor->swap(o.positional[1], o.positional[2]);
  editor->finish();
  package.save();
  json::Object data;
  data.set("swapped", json::Array{json::Value(o.positional[1]), json::Value(o.positional[2])});
  return reply(o, json::Value(std::move(data)));
}

// An empty result means the option was not given and the range is open at that end. A value that
// is no whole number, or is 0, throws, so the two cases cannot be confused.
std::optional<std::size_t> line_option(const Options& o, std::string_view name) {
  const std::optional<std::string> text = o.value(name);
  if (!text) return std::nullopt;
  const std::optional<std::size_t> n = whole_number(*text);
  if (!n || *n == 0) throw UsageError(fmt::format("--{} needs a line number from 1", name));
  return n;
}

CliOutput raw(const Options& o) {
  const std::optional<std::size_t> start = line_option(o, "start"), end = line_option(o, "end");
  Package package = Package::open(o.positional[0]);
  // The file is the first positional, so a size of 2 means a part was named; otherwise the
  // document's main part, "/document", is shown.
  const RawText text =
      raw_xml(package, o.positional.size() == 2 ? o.positional[1] : "/document", start, end);
  if (!o.json) {
    CliOutput r;
    // The XML goes out exactly as raw_xml gives it, with no line break added, unlike the other
    // plain replies.
    r.out = text.xml;
    return r;
  }
  json::Object data;
  data.set("part", text.part);
  data.set("lines", static_cast<std::int64_t>(text.lines));
  data.set("xml", text.xml);
  return reply(o, json::Value(std::move(data)));
}

CliOutput raw_set_command(const Options& o) {
  const std::optional<std::string> xpath = o.value("xpath"), action_text = o.value("action"),
                                   xml = o.value("xml");
  if (!xpath) throw UsageError("raw-set needs --xpath <expression>");
  if (!action_text) throw UsageError("raw-set needs --action <action>");
  const std::optional<RawAction> action = raw_action_named(*action_text);
  if (!action)
    throw UsageError(fmt::format("--action {} is not one of append, prepend, insertbefore, "
                                 "insertafter, replace, remove, setattr",
                                 *action_text));
  // Together with the next check this ties --xml to the action: remove must come without it, and
  // the other actions must have it, even if it is empty. The value_or("") below therefore fills in
  // only for remove.
  if (*action != RawAction::Remove && !xml)
    throw UsageError(fmt::format("raw-set --action {} needs --xml", *action_text));
  if (*action == RawAction::Remove && xml) throw UsageError("raw-set --action remove takes no --xml");
  Package package = Package::open(o.positional[0]);
  const RawChange changed = raw_set(package, o.positional[1], *xpath, *action, xml.value_or(""));
  package.save();
  json::Object data;
  data.set("part", changed.part);
  data.set("action", *action_text);
  data.set("nodes", static_cast<std::int64_t>(changed.nodes));
  return reply(o, json::Value(std::move(data)));
}

// The rows of a CSV or TSV text: fields split on the delimiter, quoted fields may hold it, line
// breaks and doubled quotes. A final line break ends the last row.
std::vector<std::vector<std::string>> delimited_rows(std::string_view text, char delimiter) {
  // Drops a UTF-8 byte order mark, which would otherwise stick to the first field and also keep a
  // quote there from opening a quoted field.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // `any` says whether the current row has had a character yet. It tells a last row made of just
  // an empty quoted field from no row at all, as both leave `field` and `row` empty.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote, and the index skips its second half.
      // This test must come before the closing quote's: a field written as "a""b" in full reads as
      // a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      // Delimiters and line breaks inside quotes are plain content, so they must not reach the
      // tests below.
      continue;
    }
    any = true;
    // A quote opens a quoted field only at its start; further in it is an ordinary character, so
    // 5" stays as it is. Text after a closing quote is appended to the same field.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter) {
      row.push_back(std::move(field));
      // A moved-from string has no defined content, so it is cleared before the next field is
      // built in it.
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // "\r\n" counts as one row end, and a lone "\r" or "\n" ends a row as well. An empty line
      // gives a row with one empty field.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (quoted) throw ToolError("the source ends inside a quoted field");
  // Keeps a last row that has no line break. "a,b\n" has already stored its row and adds nothing
  // here, while "a," still has its empty second field to store.
  if (any || !field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A field that reads as a plain decimal number becomes a number cell; the rest stays text.
json::Value cell_value(const std::string& field) {
  const std::string_view t = field;
  double number = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
  // The whole field must be a finite number with no letters for an exponent, "inf" or "nan". Codes
  // with leading zeros stay text so that their zeros survive: "007" is text, "0" and "0.5" are
  // numbers. "1e5", "+5" and " 5" stay text too.
  const bool plain = !t.empty() && ec == std::errc() && end == t.data() + t.size() &&
                     std::isfinite(number) && t.find_first_of("eEnNiI") == std::string_view::npos &&
                     !(t.size() > 1 && t[0] == '0' && t[1] != '.');
  // Whole values are stored as integers, so "3.0" becomes 3. The limit is 2 to the power of 53,
  // the point from which a double no longer tells neighbouring whole numbers apart; values beyond
  // it stay doubles.
  if (plain && number == std::floor(number) && std::fabs(number) < 9007199254740992.0)
    return json::Value(static_cast<std::int64_t>(number));
  if (plain) return json::Value(number);
  return json::Value(field);
}

// "import <file> <sheet> <source> [--format csv|tsv] [--header] [--start-cell A1]": the rows go
// into the sheet's cells from the start cell on, each cell keeping its style; a header row stays
// text. Nothing is written when any cell fails.
CliOutput import_rows(const Options& o) {
  const bool header = o.has("header");
  std::string_view sheet = o.positional[1];
  // Takes a sheet and nothing below it: "/Sheet1" passes, while "Sheet1", "/" and "/Sheet1/A1" are
  // refused. The doubled braces in the message print as single ones.
  if (!sheet.starts_with('/') || sheet.size() < 2 || sheet.find('/', 1) != std::string_view::npos)
    throw UsageError(fmt::format("the sheet path is /{{sheet}}, not {}", sheet));
  sheet.remove_prefix(1);
  const fs::path source = o.positional[2];
  // An explicit --format wins. Otherwise a .tsv ending in any letter case means tabs, and any
  // other ending means commas.
  std::string format = o.value("format").value_or(
      base::ascii_lower(source.extension().string()) == ".tsv" ? "tsv" : "csv");
  if (format != "csv" && format != "tsv") throw UsageError("--format takes csv or tsv");
  const std::string start_text = o.value("start-cell").value_or("A1");
  const std::optional<docparse::CellRef> start = docparse::parse_cell_ref(start_text);
  if (!start) throw UsageError(fmt::format("--start-cell {} is not a cell name", start_text));
  std::string text;
  try {
    text = base::read_file(source);
  } catch (const Error& e) {
    throw ToolError(fmt::format("cannot read {}: {}", source.string(), e.text()));
  }
  const auto rows = delimited_rows(text, format == "tsv" ? '\t' : ',');
  std::size_t columns = 0;
  // Rows may differ in length, so the widest one decides whether the block fits and how far the
  // reported range reaches.
  for (const auto& row : rows) columns = std::max(columns, row.size());
  constexpr std::size_t kRows = 1048576, kColumns = 16384;
  if (rows.empty()) throw ToolError(fmt::format("{} holds no rows", source.string()));
  // The whole block is measured before any cell is set, which also keeps the narrowing casts to 32
  // bits below within range.
  if (start->row + rows.size() > kRows || start->col + columns > kColumns)
    throw ToolError(fmt::format("{} rows and {} columns from {} do not fit in a sheet",
                                rows.size(), columns, start_text));
  Package package = Package::open(o.positional[0]);
  if (package.kind() != DocKind::Excel) throw ToolError("import fills a workbook's sheet");
  std::unique_ptr<Editor> editor = make_editor(package);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Runs over the row's own fields and not over `columns`, so a short row leaves the cells to
    // its right as they are.
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const docparse::CellRef at{static_cast<std::uint32_t>(start->row + r),
                                 static_cast<std::uint32_t>(start->col + c)};
      json::Object props;
      // cell_value is bypassed for the header row, so a heading such as "2024" stays text, while
      // the same field in a later row becomes a number.
      props.set("value", header && r == 0 ? json::Value(rows[r][c]) : cell_value(rows[r][c]));
      editor->set(fmt::format("/{}/{}", sheet, cell_name(at)), json::Value(std::move(props)));
    }
  }
  editor->finish();
  package.save();
  // The last cell is part of the range, hence the minus ones: three rows and two columns from A1
  // give A1:B3. Both counts are above 0 here, since an empty source was refused and each row holds
  // at least one field.
  const docparse::CellRef last{static_cast<std::uint32_t>(start->row + rows.size() - 1),
                               static_cast<std::uint32_t>(start->col + columns - 1)};
  json::Object data;
  data.set("sheet", std::string(sheet));
  data.set("rows", static_cast<std::int64_t>(rows.size()));
  data.set("columns", static_cast<std::int64_t>(columns));
  data.set("range", cell_name(*start) + ":" + cell_name(last));
  return reply(o, json::Value(std::move(data)));
}

CliOutput add_part_command(const Options& o) {
  const std::optional<std::string> type = o.value("type");
  if (!type) throw UsageError("add-part needs --type header|footer|chart");
  Package package = Package::open(o.positional[0]);
  // The parent is optional, and an empty string stands for one that was not given.
  const AddedPart added = add_part(package, o.positional.size() == 2 ? o.positional[1] : "", *type);
  package.save();
  json::Object data;
  data.set("type", *type);
  data.set("path", added.path);
  data.set("part", added.part);
  return reply(o, json::Value(std::move(data)));
}

// Fields are results of a page layout this tool does not make: they are marked for Word to
// update when it next opens the document, and the answer says so.
CliOutput refresh(const Options& o) {
  Package package = Package::open(o.positional[0]);
  const FieldReport report = mark_fields_for_update(package);
  package.save();
  json::Object kinds;
  for (const auto& [kind, n] : report.kinds) kinds.set(kind, static_cast<std::int64_t>(n));
  json::Object data;
  data.set("fields", static_cast<std::int64_t>(report.fields));
  data.set("kinds", std::move(kinds));
  // Fixed answers, not results: the values shown in the document are not recalculated here, so a
  // caller must not take the refresh as done.
  data.set("updated", false);
  data.set("update_on_open", true);
  data.set("message",
           "fields are marked stale and the document asks to update them when it is next opened "
           "in Word; their shown results are unchanged until then");
  return reply(o, json::Value(std::move(data)));
}

// "dump <file> [<path>] [--out <file>]": the batch that rebuilds the element, in the reply or
// written to the file (replaced whole).
CliOutput dump(const Options& o) {
  Package package = Package::open(o.positional[0]);
  json::Value dumped = make_editor(package)->dump(o.positional.size() == 2 ? o.positional[1] : "/");
  const std::optional<std::string> out = o.value("out");
  // Without --out the whole dump is the reply, with both its commands and what was skipped.
  if (!out) return reply(o, dumped);
  // Only the commands array is written, not the object around it, because batch --input accepts
  // nothing but an array. What was skipped would get lost that way, so it is told in the reply.
  base::write_file_atomic(*out, json::write_pretty(*dumped.find("commands")) + "\n");
  json::Object data;
  data.set("output", *out);
  data.set("commands", static_cast<std::int64_t>(dumped.find("commands")->as_array().size()));
  data.set("skipped", *dumped.find("skipped"));
  return reply(o, json::Value(std::move(data)));
}

}  // namespace

// Kept by hand, so a new subcommand needs a line here as well as its branch in run_cli. The text
// is passed to fmt as an argument and not as a format string, so its braces print as written.
std::string usage_text() {
  return "usage: ploverkit <subcommand> [arguments]\n"
         "\n"
         "  help, --help                          this text\n"
         "  close <file>                          release the file (nothing is held open)\n"
         "  create <file>                         a new empty docx, xlsx or pptx\n"
         "  query <file> paragraph|cell --find <text> [--json]\n"
         "  batch <file> --input <json file>|--commands <json> [--stop-on-error] [--json]\n"
         "  set <file> <path> --prop key=value... [--json]\n"
         "  view <file> text|annotated [--page <list>] [--max-lines <n>] [--json]\n"
         "  view <file> html [--json]\n"
         "  view <file> outline|stats|issues|forms [--json]   (forms: Word documents)\n"
         "  view <file> svg [--page <list>] [--json]   slides as SVG (presentations)\n"
         "  view <file> pdf --out <pdf>\n"
         "  view <file> screenshot --out <png>\n"
         "  get <file> <path> [--depth <n>] [--json]\n"
         "  add <file> <parent> --type <type> [--prop key=value]... [--json]   slide and shape, or\n"
         "                                        paragraph, run and table (Word)\n"
         "  validate <file> [--json]              parts, relationships and content types\n"
         "  remove <file> <path> [--json]          a paragraph, table, row, cell range or shape\n"
         "  watch <file> [--port <n>]             live preview on 127.0.0.1 (default 26315; ends\n"
         "                                        after 5 minutes without a viewer)\n"
         "  unwatch <file> [--json]\n"
         "  goto <file> <path> [--json]           show an element in the live preview\n"
         "  mark <file> <path> [--prop find|color|note|tofix|regex=value]... [--json]\n"
         "  unmark <file> --path <path>|--all [--json]\n"
         "  get-marks <file> [--json]\n"
         "  open <file>, save <file>              check the document (nothing stays resident)\n"
         "  merge <file> --data <json> [--output <file>] [--json]   fill {{key}} placeholders\n"
         "  move <file> <path> --before|--after <path> [--json]   blocks, rows, cells, slides,\n"
         "                                        shapes, sheets\n"
         "  swap <file> <path1> <path2> [--json]  the same, and a workbook's cells or ranges\n"
         "  raw <file> [<part>] [--start <line>] [--end <line>] [--json]   a part's XML\n"
         "  raw-set <file> <part> --xpath <x> --action append|prepend|insertbefore|insertafter|\n"
         "          replace|remove|setattr [--xml <xml>|name=value] [--json]\n"
         "  dump <file> [/|/slide[N]|/body/p[N]|/body/tbl[N]] [--out <file>] [--json]   the batch\n"
         "                                        that rebuilds slides and text shapes, or\n"
         "                                        paragraphs, runs and tables, on a new document\n"
         "  refresh <file> [--json]               mark a Word document's fields for update on open\n"
         "  add-part <file> [<parent>] --type header|footer|chart [--json]   header and footer:\n"
         "                                        Word; chart: /body, /{sheet} or /slide[N]\n"
         "  import <file> /<sheet> <csv|tsv file> [--format csv|tsv] [--header] [--start-cell A1]\n"
         "\n"
         "Paths: /body/p[N], /body/tbl[N]/tr[R]/tc[C]/p[K]; /slide[N]/shape[M]/p[K],\n"
         "/slide[N]/table[M]/tr[R]/tc[C]/p[K]; /{sheet}/{A1}, /{sheet}.\n"
         "Exit codes: 0 done, 1 failed (reason on stderr), 2 usage error.\n";
}

// Runs the commands in order on one open document and saves once at the end. Two kinds of failure
// are kept apart: bad input or a document that cannot be opened fails the whole batch, while a
// failed command only marks its own result and leaves the exit code alone.
BatchOutcome run_batch(const std::string& document, std::string_view commands_json,
                       bool stop_on_error) {
  BatchOutcome outcome;
  // Fills all three fields so that each caller finds its form: batch() prints `reply` and `error`,
  // while single_edit builds its own answer from `error`.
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
    bool stopped = false;
    for (const json::Value& item : commands.as_array()) {
      std::string output, error;
      if (stopped) {
        // Commands after the stop still get a result each, so results line up with the commands by
        // index.
        if (!results.empty()) results += ",";
        results += "{\"success\":false,\"error\":\"not run: an earlier command failed\"}";
        continue;
      }
      try {
        if (!item.is_object()) throw ToolError("a command must be an object");
        const json::Value* name = item.find("command");
        // "cmd" is accepted as another spelling, looked up only when "command" is absent.
        if (!name) name = item.find("cmd");
        if (!name || !name->is_string()) throw ToolError("a command needs a \"command\" name");
        const json::Value* props = item.find("props");
        // An edit without "props" is passed an empty object. It needs a name of its own because
        // `p` is a reference and must not outlive what it refers to.
        const json::Value no_props = json::Object();
        const json::Value& p = props ? *props : no_props;
        // Fetches a member the command cannot do without; a missing one or one that is not a
        // string throws, and so becomes this command's error.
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
        // Only ToolError is kept as a command's result. Any other error leaves run_batch before
        // the save and is answered by run_cli.
        error = e.text();
        stopped = stop_on_error;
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
    // One success is enough to save. With two edits of which the second fails, the first is kept
    // and both results are told, with or without stop_on_error. When none succeeded, or the array
    // was empty, the file is not written.
    if (any_success) {
      editor->finish();
      package.save();
    }
    outcome.reply = "{\"success\":true,\"data\":{\"results\":[" + results + "]}}";
    return outcome;
  } catch (const ToolError& e) {
    // A ToolError from opening or saving lands here and replaces the collected results, since
    // edits that did not reach the file must not be reported as done.
    return fail(e.text());
  }
}

// The single entry point: it answers through the returned CliOutput, and Error and standard
// exceptions from the handlers end here as exit codes and messages.
CliOutput run_cli(const std::vector<std::string>& args) {
  // A first guess from the raw arguments, so that an error raised before the options are parsed
  // can still be answered as JSON. The parsed value replaces it below.
  bool json = std::find(args.begin(), args.end(), "--json") != args.end();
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
    const office::ToolSubcommand* description = office::find_ploverkit_subcommand(sub);
    if (description == nullptr) throw UsageError(fmt::format("unknown subcommand {}", sub));
    Options o;
    // The shared parser has its own usage error; it is turned into this tool's so that it gets the
    // usage text and exit code. The handlers index o.positional without checking its size and rely
    // on this parse for the number of arguments.
    try {
      o = office::parse_ploverkit_command_line(*description,
                                               std::span<const std::string>(args).subspan(1));
    } catch (const office::ToolUsageError& e) {
      throw UsageError(e.text());
    }
    json = o.json;
    // Comes after the parse, so close still refuses arguments that its description does not allow.
    if (sub == "close") return r;  // nothing is held open between runs
    if (sub == "create") return create(o);
    if (sub == "query") return query(o);
    if (sub == "batch") return batch(o);
    if (sub == "set") return set(o);
    if (sub == "view") return view(o);
    if (sub == "get") return get(o);
    if (sub == "add") return add_element(o);
    if (sub == "validate") return validate(o);
    if (sub == "remove") return remove_element(o);
    if (sub == "watch") return watch(o);
    if (sub == "unwatch") return unwatch(o);
    if (sub == "goto") return go_to(o);
    if (sub == "mark") return mark(o);
    if (sub == "unmark") return unmark(o);
    if (sub == "get-marks") return get_marks(o);
    if (sub == "open" || sub == "save") return check_document(o, sub);
    if (sub == "merge") return merge(o);
    if (sub == "move") return move(o);
    if (sub == "swap") return swap(o);
    if (sub == "raw") return raw(o);
    if (sub == "raw-set") return raw_set_command(o);
    if (sub == "import") return import_rows(o);
    if (sub == "refresh") return refresh(o);
    if (sub == "dump") return dump(o);
    if (sub == "add-part") return add_part_command(o);
    // Reached when the shared description knows a subcommand that has no branch above, so adding
    // one takes both places.
    throw UsageError(fmt::format("unknown subcommand {}", sub));
  } catch (const UsageError& e) {
    // Usage errors are plain text on stderr even with --json. This handler has to stand before the
    // one for Error, its base class, which would otherwise catch it and lose the separate exit
    // code.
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
