// The interface's argument and reply types as the generator writes them from a registry: every
// member type the codecs know, keys that may be left out (each way), records named once per
// direction and written once.
#include "command_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "json/codec.h"
#include "json/encoded.h"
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
      "// Each command's arguments object as the core decodes it, and its reply as the core writes\n"
      "// it (unknown where the core writes it by hand or answers later).\n\n"
      "export type NoArgs = { [key: string]: never };\n\n"
      "export interface CoreCommandArgs {\n"
      "  no_args: NoArgs;\n"
      "  plain_args: { tabId: string; ids?: string[] | null };\n"
      "  with_records: { params: Params; other?: Leaf | null };\n"
      "}\n\n"
      "export interface CoreCommandReplies {\n"
      "  no_args: number;\n"
      "  plain_args: number;\n"
      "  with_records: number;\n"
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

// A reply record: a key with a write rule may be missing, skip_if_none never writes null, a unit
// variant is written one way only, and the same record as an argument keeps its own name.
struct Answer {
  std::string id;
  std::optional<std::string> note;
  std::optional<std::int64_t> size;
  bool hidden = false;
  std::vector<std::string> tags;
  std::optional<Leaf> leaf;
  Figure figure;
};
TALLOW_JSON_RECORD(Answer, "Answer", field("id", &Answer::id),
                   optional("note", &Answer::note).skip_if_none(), optional("size", &Answer::size),
                   defaulted("hidden", &Answer::hidden).skip_if_false(),
                   field("tags", &Answer::tags).skip_if_empty(), optional("leaf", &Answer::leaf),
                   field("figure", &Answer::figure))

Answer answer_of(const Leaf&) { return {}; }
std::vector<Answer> answers() { return {}; }
void nothing() {}
json::Encoded by_hand() { return {}; }
app::Deferred later(app::Responder) { return {}; }

TEST(CommandTypesTest, WritesEachCommandsReplyAsItsWrapperEncodesIt) {
  const std::string text = written([](app::CommandRegistry& r) {
    r.add_sync("answer", &answer_of, app::arg<Leaf>("leaf"));
    r.add_sync("answers", &answers);
    r.add_sync("nothing", &nothing);
    r.add_sync("by_hand", &by_hand);
    r.add_async("answer_later", &later, app::responder());
  });
  const auto replies = text.substr(text.find("export interface CoreCommandReplies"));
  EXPECT_EQ(replies.substr(0, replies.find("}\n") + 2),
            "export interface CoreCommandReplies {\n"
            "  answer: AnswerReply;\n"
            "  answer_later: unknown;\n"
            "  answers: AnswerReply[];\n"
            "  by_hand: unknown;\n"
            "  nothing: null;\n"
            "}\n");
  EXPECT_NE(text.find("\nexport interface AnswerReply {\n"
                      "  id: string;\n"
                      "  note?: string;\n"
                      "  size: number | null;\n"
                      "  hidden?: boolean;\n"
                      "  tags?: string[];\n"
                      "  leaf: LeafReply | null;\n"
                      "  figure: { \"circle\": { r: number } } | \"empty\";\n"
                      "}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nexport interface Leaf {\n  name: string;\n}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nexport interface LeafReply {\n  name: string;\n}\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tallow::cmdtypes
