#include "office/ploverkit_args.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tallow::office {

namespace {

using K = ToolOptionKind;

constexpr ToolPositional kDocument{"file", true, false};
constexpr ToolPositional kElement{"path", false, false};

constexpr std::array<ToolPositional, 1> kFileOnly = {kDocument};
constexpr std::array<ToolPositional, 2> kFileAndPath = {kDocument, kElement};
constexpr std::array<ToolPositional, 2> kFileAndWhat = {kDocument,
                                                        {"paragraph|cell", false, false}};
constexpr std::array<ToolPositional, 2> kFileAndMode = {kDocument, {"mode", false, false}};
constexpr std::array<ToolPositional, 2> kFileAndParent = {kDocument, {"parent", false, false}};
constexpr std::array<ToolPositional, 2> kFileAndPart = {kDocument, {"part", false, false}};
constexpr std::array<ToolPositional, 2> kFileAndMaybePath = {kDocument, {"path", false, true}};
constexpr std::array<ToolPositional, 2> kFileAndMaybePart = {kDocument, {"part", false, true}};
constexpr std::array<ToolPositional, 2> kFileAndMaybeParent = {kDocument, {"parent", false, true}};
constexpr std::array<ToolPositional, 3> kFileAndTwoPaths = {kDocument, kElement, kElement};
constexpr std::array<ToolPositional, 3> kImport = {
    kDocument, {"sheet", false, false}, {"source", true, false}};

constexpr std::array<ToolOption, 0> kNone = {};
constexpr std::array<ToolOption, 1> kQuery = {{{"find", K::Value}}};
constexpr std::array<ToolOption, 3> kBatch = {
    {{"input", K::File}, {"commands", K::Value}, {"stop-on-error", K::Flag}}};
constexpr std::array<ToolOption, 1> kProps = {{{"prop", K::Repeated}}};
constexpr std::array<ToolOption, 3> kView = {
    {{"out", K::File}, {"page", K::Value}, {"max-lines", K::Value}}};
constexpr std::array<ToolOption, 1> kGet = {{{"depth", K::Value}}};
constexpr std::array<ToolOption, 4> kAdd = {
    {{"type", K::Value}, {"after", K::Value}, {"before", K::Value}, {"prop", K::Repeated}}};
constexpr std::array<ToolOption, 1> kWatch = {{{"port", K::Value}}};
constexpr std::array<ToolOption, 2> kUnmark = {{{"path", K::Value}, {"all", K::Flag}}};
constexpr std::array<ToolOption, 2> kMerge = {{{"data", K::Value}, {"output", K::File}}};
constexpr std::array<ToolOption, 2> kMove = {{{"before", K::Value}, {"after", K::Value}}};
constexpr std::array<ToolOption, 2> kRaw = {{{"start", K::Value}, {"end", K::Value}}};
constexpr std::array<ToolOption, 3> kRawSet = {
    {{"xpath", K::Value}, {"action", K::Value}, {"xml", K::Value}}};
constexpr std::array<ToolOption, 3> kImportOptions = {
    {{"format", K::Value}, {"start-cell", K::Value}, {"header", K::Flag}}};
constexpr std::array<ToolOption, 1> kDump = {{{"out", K::File}}};
constexpr std::array<ToolOption, 1> kAddPart = {{{"type", K::Value}}};

constexpr std::array<ToolSubcommand, 27> kSubcommands = {{
    {"close", kFileOnly, kNone, "close takes a file"},
    {"create", kFileOnly, kNone, "create takes one file"},
    {"query", kFileAndWhat, kQuery, "query takes a file and paragraph or cell"},
    {"batch", kFileOnly, kBatch, "batch takes one file"},
    {"set", kFileAndPath, kProps, "set takes a file and an element path"},
    {"view", kFileAndMode, kView,
     "view takes a file and text, annotated, html, outline, stats, issues, forms, svg, pdf or "
     "screenshot"},
    {"get", kFileAndPath, kGet, "get takes a file and an element path"},
    {"add", kFileAndParent, kAdd, "add takes a file and a parent path"},
    {"validate", kFileOnly, kNone, "validate takes one file"},
    {"remove", kFileAndPath, kNone, "remove takes a file and an element path"},
    {"watch", kFileOnly, kWatch, "watch takes one file"},
    {"unwatch", kFileOnly, kNone, "unwatch takes one file"},
    {"goto", kFileAndPath, kNone, "goto takes a file and an element path"},
    {"mark", kFileAndPath, kProps, "mark takes a file and an element path"},
    {"unmark", kFileOnly, kUnmark, "unmark takes one file"},
    {"get-marks", kFileOnly, kNone, "get-marks takes one file"},
    {"open", kFileOnly, kNone, "open takes one file"},
    {"save", kFileOnly, kNone, "save takes one file"},
    {"merge", kFileOnly, kMerge, "merge takes one file"},
    {"move", kFileAndPath, kMove, "move takes a file and an element path"},
    {"swap", kFileAndTwoPaths, kNone, "swap takes a file and two element paths"},
    {"raw", kFileAndMaybePart, kRaw, "raw takes a file and a part"},
    {"raw-set", kFileAndPart, kRawSet, "raw-set takes a file and a part"},
    {"import", kImport, kImportOptions, "import takes a file, a sheet path and a source file"},
    {"refresh", kFileOnly, kNone, "refresh takes one file"},
    {"dump", kFileAndMaybePath, kDump, "dump takes a file and, optionally, an element path"},
    {"add-part", kFileAndMaybeParent, kAddPart,
     "add-part takes a file and, optionally, a parent path"},
}};

const ToolOption* find_option(const ToolSubcommand& sub, std::string_view name) {
  for (const ToolOption& o : sub.options)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace

std::span<const ToolSubcommand> ploverkit_subcommands() noexcept { return kSubcommands; }

const ToolSubcommand* find_ploverkit_subcommand(std::string_view name) noexcept {
  for (const ToolSubcommand& s : kSubcommands)
    if (s.name == name) return &s;
  return nullptr;
}

bool ToolCommandLine::has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> ToolCommandLine::value(std::string_view name) const {
  for (const auto& [k, v] : values)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> ToolCommandLine::all_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : values)
    if (k == name) out.push_back(v);
  return out;
}

ToolCommandLine parse_ploverkit_command_line(const ToolSubcommand& subcommand,
                                             std::span<const std::string> args) {
  ToolCommandLine line;
  std::vector<std::size_t> positional_at;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      line.json = true;
      continue;
    }
    if (!a.starts_with("--")) {
      positional_at.push_back(i);
      line.positional.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    const ToolOption* option = find_option(subcommand, name);
    if (option == nullptr) throw ToolUsageError(fmt::format("unknown option {}", a));
    if (option->kind == K::Flag) {
      if (line.has(name)) throw ToolUsageError(fmt::format("{} is given more than once", a));
      line.flags.push_back(name);
      continue;
    }
    if (i + 1 >= args.size()) throw ToolUsageError(fmt::format("{} needs a value", a));
    if (option->kind != K::Repeated && line.value(name))
      throw ToolUsageError(fmt::format("{} is given more than once", a));
    if (option->kind == K::File) line.files.push_back(i + 1);
    line.values.emplace_back(name, args[++i]);
  }
  const std::size_t most = subcommand.positionals.size();
  const std::size_t least = static_cast<std::size_t>(
      std::count_if(subcommand.positionals.begin(), subcommand.positionals.end(),
                    [](const ToolPositional& p) { return !p.optional; }));
  if (line.positional.size() < least || line.positional.size() > most)
    throw ToolUsageError(std::string(subcommand.count_error));
  for (std::size_t p = 0; p < line.positional.size(); ++p)
    if (subcommand.positionals[p].file) line.files.push_back(positional_at[p]);
  std::sort(line.files.begin(), line.files.end());
  return line;
}

}  // namespace tallow::office
