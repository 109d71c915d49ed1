// The interface's argument types as the generator writes them from a registry: every member type
// the codecs know, keys that may be left out, records named once and written once.
#include "command_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "json/codec.h"
#include "json/value.h"

namespace tallow::cmdtypes {
namespace {

struct Leaf {
  std::string name;
};
TALLOW_JSON_RECORD(Leaf, "Leaf", field("name", &Leaf::name))

enum class Colour { Red, Blue };
TALLOW_JSON_ENUM(Colour, {Colour::Red, "red"}, {Colour::Blue, "blue"})

struct Circle {
  double r = 0;
};
struct Empty {};
struct Figure : std::variant<Circle, Empty> {
  using variant::variant;
};
TALLOW_JSON_VARIANTS(Figure, "Figure", struct_variant<Circle>("circle", "Circle", field("r", &Circle::r)),
                     unit_variant<Empty>("empty", "Empty"))
struct Node : std::variant<Circle, Empty> {
  using variant::variant;
};
TALLOW_JSON_TAGGED(Node, "Node", "kind", struct_variant<Circle>("circle", "Circle", field("r", &Circle::r)),
                   unit_variant<Empty>("empty", "Empty"))

// A hand-written codec that says nothing of its shape, and one that does.
struct Opaque {
  using type = std::string;
  static void decode(const json::Value&, std::string&) {}
  static void encode(const std::string&, std::string& out) { out += "0"; }
};
struct Stamp {
  using type = std::string;
  static void decode(const json::Value&, std::string&) {}
  static void encode(const std::string&, std::string& out) { out += "0"; }
  static void shape(json::ShapeVisitor& v) { v.number(); }
};

struct Params {
  std::string workspace_id;
  std::optional<std::int64_t> limit;
  std::string type = "personal";
  bool visible = true;
  std::vector<std::uint8_t> bytes;
  std::vector<Leaf> leaves;
  std::map<std::string, std::optional<Leaf>> by_name;
  Colour colour = Colour::Red;
  std::vector<Figure> figures;
  std::optional<Node> node;
  json::Value extra;
  std::string opaque;
  std::optional<std::string> stamp;
  std::size_t count = 0;
  std::vector<std::vector<std::optional<std::string>>> grid;
};
TALLOW_JSON_RECORD(Params, "Params", field("workspaceId", &Params::workspace_id),
                   optional("limit", &Params::limit), defaulted("type", &Params::type).alias("kind"),
                   defaulted("visible", &Params::visible), field("bytes", &Params::bytes),
                   field("leaves", &Params::leaves), field("by-name", &Params::by_name),
                   field("colour", &Params::colour), field("figures", &Params::figures),
                   optional("node", &Params::node), field("extra", &Params::extra),
                   field("opaque", &Params::opaque, with<Opaque>),
                   optional("stamp", &Params::stamp, with<Stamp>),
                   field("count", &Params::count, with<json::Usize>), field("grid", &Params::grid))

namespace other {
// A second record of the same name, in another namespace: the record met first keeps the name.
struct Leaf {
  bool on = false;
};
TALLOW_JSON_RECORD(Leaf, "Leaf", field("on", &Leaf::on))
}  // namespace other

int body_with(const Params&, const std::optional<other::Leaf>&) { return 0; }
int body_of(const std::string&, const std::optional<std::vector<std::string>>&, app::App&) {
  return 0;
}
int body_without() { return 0; }

std::string written(void (*add)(app::CommandRegistry&)) {
  app::CommandRegistry registry;
  add(registry);
  return write_command_types(registry.list());
}

TEST(CommandTypesTest, WritesEachCommandsArgumentsAndEveryRecordMetOnce) {
  const std::string text = written([](app::CommandRegistry& r) {
    r.add_sync("with_records", &body_with, app::arg<Params>("params"),
               app::arg<std::optional<other::Leaf>>("other"));
    r.add_sync("plain_args", &body_of, app::arg<std::string>("tabId"),
               app::arg<std::optional<std::vector<std::string>>>("ids"), app::app_handle());
    r.add_async("no_args", &body_without);
  });
  const std::string expected =
      "// Written by tools/cmdtypes from the core's command table at build time; do not edit.\n"
      "// Each command's arguments object as the core decodes it.\n\n"
      "export type NoArgs = { [key: string]: never };\n\n"
      "export interface CoreCommandArgs {\n"
      "  no_args: NoArgs;\n"
      "  plain_args: { tabId: string; ids?: string[] | null };\n"
      "  with_records: { params: Params; other?: Leaf | null };\n"
      "}\n"
      "\nexport interface Leaf {\n"
      "  on: boolean;\n"
      "}\n"
      "\nexport interface Leaf2 {\n"
      "  name: string;\n"
      "}\n"
      "\nexport interface Params {\n"
      "  workspaceId: string;\n"
      "  limit?: number | null;\n"
      "  type?: string;\n"
      "  visible?: boolean;\n"
      "  bytes: number[];\n"
      "  leaves: Leaf2[];\n"
      "  \"by-name\": { [key: string]: Leaf2 | null };\n"
      "  colour: \"red\" | \"blue\";\n"
      "  figures: ({ \"circle\": { r: number } } | \"empty\" | { \"empty\": null })[];\n"
      "  node?: { kind: \"circle\"; r: number } | { kind: \"empty\" } | null;\n"
      "  extra: unknown;\n"
      "  opaque: unknown;\n"
      "  stamp?: number | null;\n"
      "  count: number;\n"
      "  grid: (string | null)[][];\n"
      "}\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace tallow::cmdtypes
