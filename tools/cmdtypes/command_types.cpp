#include "command_types.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "json/codec.h"
#include "json/shape.h"

namespace tallow::cmdtypes {
namespace {

bool is_identifier(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::detail::encode_string(text, out);
  return out;
}

// Whether a type expression has a "|" outside brackets and string literals, so that it needs
// parentheses before "[]".
bool is_union(std::string_view type) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']') {
      --depth;
    } else if (c == '|' && depth == 0) {
      return true;
    }
  }
  return false;
}

std::string property_name(std::string_view key) {
  return is_identifier(key) ? std::string(key) : quoted(key);
}

// A record's own name in its table ("struct Name"), made a TypeScript identifier.
std::string record_base_name(const json::RecordDesc& record) {
  std::string_view name = record.expecting;
  constexpr std::string_view kPrefix = "struct ";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  std::string out;
  for (const char c : name) out.push_back(is_identifier(std::string(1, c)) ? c : '_');
  if (out.empty() || !is_identifier(out)) out.insert(0, "Record_");
  return out;
}

// Which way a value crosses: into the core as an argument (keys with a default may be left out,
// a unit variant may be spelt either way) or out of it in a reply (keys are left out only by
// their write rule, values are spelt one way).
enum class Direction : std::uint8_t { Argument, Reply };

// The records met while writing types, each in each direction with the one name it is written
// under: its own name as an argument, with "Reply" added as a reply (unless it ends so already).
class RecordNames {
 public:
  using Key = std::pair<const json::RecordDesc*, Direction>;

  const std::string& name_of(const json::RecordDesc& record, Direction direction) {
    const Key key{&record, direction};
    if (const auto found = names_.find(key); found != names_.end()) return found->second;
    std::string base = record_base_name(record);
    if (direction == Direction::Reply && !base.ends_with("Reply")) base += "Reply";
    std::string name = base;
    for (int n = 2; !used_.insert(name).second; ++n) name = base + std::to_string(n);
    pending_.push_back(key);
    return names_.emplace(key, std::move(name)).first->second;
  }
  // The next record whose interface is not written yet; false when there is none.
  bool next_unwritten(Key& out) {
    if (pending_.empty()) return false;
    out = pending_.back();
    pending_.pop_back();
    return true;
  }

 private:
  std::map<Key, std::string> names_;
  std::set<std::string> used_;
  std::vector<Key> pending_;
};

std::string type_of(json::ShapeFn shape, Direction direction, RecordNames& records,
                    bool never_null = false);

// "key: T", or "key?: T" for a field whose key may be left out: as an argument a defaulted field
// or an std::optional member, in a reply a field with a write rule (skip_if_none writes no null).
std::string member_of(const json::FieldDesc& field, Direction direction, RecordNames& records) {
  const bool may_be_absent = direction == Direction::Argument
                                 ? field.presence == json::Presence::Defaulted ||
                                       field.ops->set_none != nullptr
                                 : field.skip != nullptr;
  const bool never_null = direction == Direction::Reply && field.skips_none;
  return property_name(field.key) + (may_be_absent ? "?: " : ": ") +
         type_of(field.ops->shape, direction, records, never_null);
}

// The members of an object type, "a: T; b?: U", from a record's fields.
std::string members_of(const std::vector<json::FieldDesc>& fields, Direction direction,
                       RecordNames& records) {
  std::string out;
  for (const json::FieldDesc& field : fields) {
    if (!out.empty()) out += "; ";
    out += member_of(field, direction, records);
  }
  return out;
}

std::string object_of(const std::vector<json::FieldDesc>& fields, Direction direction,
                      RecordNames& records) {
  const std::string members = members_of(fields, direction, records);
  return members.empty() ? "{ [key: string]: never }" : "{ " + members + " }";
}

class TypeExpression final : public json::ShapeVisitor {
 public:
  // `never_null`: the outermost nullable is written as its inner type.
  TypeExpression(Direction direction, RecordNames& records, bool never_null)
      : direction_(direction), records_(records), never_null_(never_null) {}
  std::string take() { return std::move(out_); }

  void string() override { out_ = "string"; }
  void boolean() override { out_ = "boolean"; }
  void number() override { out_ = "number"; }
  void any() override { out_ = "unknown"; }
  void nullable(json::ShapeFn inner) override {
    out_ = inner_type(inner);
    if (!never_null_ && out_ != "unknown" && !out_.ends_with(" | null")) out_ += " | null";
  }
  void array(json::ShapeFn element) override {
    const std::string e = inner_type(element);
    out_ = is_union(e) ? "(" + e + ")[]" : e + "[]";
  }
  void map(json::ShapeFn value) override { out_ = "{ [key: string]: " + inner_type(value) + " }"; }
  void record(const json::RecordDesc& record) override {
    out_ = records_.name_of(record, direction_);
  }
  void enumeration(const json::EnumDesc& enumeration) override {
    out_.clear();
    for (const std::string_view name : enumeration.names) {
      if (!out_.empty()) out_ += " | ";
      out_ += quoted(name);
    }
    if (out_.empty()) out_ = "never";
  }
  void variants(const json::VariantsDesc& variants) override {
    out_.clear();
    for (const json::VariantAlt& alt : variants.alts) {
      if (!out_.empty()) out_ += " | ";
      out_ += variants.tag.empty() ? external(alt) : internal(variants.tag, alt);
    }
    if (out_.empty()) out_ = "never";
  }

 private:
  std::string inner_type(json::ShapeFn shape) const {
    return cmdtypes::type_of(shape, direction_, records_);
  }
  // {"name": {...}}; a unit variant as the bare name, and as an argument also {"name": null}.
  std::string external(const json::VariantAlt& alt) {
    const std::string name = quoted(alt.name);
    if (alt.unit)
      return direction_ == Direction::Argument ? name + " | { " + name + ": null }" : name;
    return "{ " + name + ": " + object_of(alt.record.fields, direction_, records_) + " }";
  }
  // {"tag": "name", ...fields}.
  std::string internal(const std::string& tag, const json::VariantAlt& alt) {
    std::string members = property_name(tag) + ": " + quoted(alt.name);
    if (!alt.unit && !alt.record.fields.empty())
      members += "; " + members_of(alt.record.fields, direction_, records_);
    return "{ " + members + " }";
  }

  Direction direction_;
  RecordNames& records_;
  bool never_null_;
  std::string out_;
};

std::string type_of(json::ShapeFn shape, Direction direction, RecordNames& records,
                    bool never_null) {
  TypeExpression expression(direction, records, never_null);
  shape(expression);
  return expression.take();
}

std::string arguments_of(const app::Command& command, RecordNames& records) {
  std::string members;
  for (const app::Argument& argument : command.arguments) {
    const bool optional = argument.presence == app::Argument::Presence::Optional;
    if (!members.empty()) members += "; ";
    members += property_name(argument.key) + (optional ? "?: " : ": ") +
               type_of(argument.shape, Direction::Argument, records);
  }
  return members.empty() ? "NoArgs" : "{ " + members + " }";
}

std::string reply_of(const app::Command& command, RecordNames& records) {
  switch (command.reply.kind) {
    case app::ReplyShape::Kind::Value:
      return type_of(command.reply.shape, Direction::Reply, records);
    case app::ReplyShape::Kind::Null:
      return "null";
    case app::ReplyShape::Kind::Undescribed:
      break;
  }
  return "unknown";
}

}  // namespace

std::string write_command_types(const std::vector<const app::Command*>& commands) {
  RecordNames records;
  std::string out =
      "// Written by tools/cmdtypes from the core's command table at build time; do not edit.\n"
      "// Each command's arguments object as the core decodes it, and its reply as the core writes\n"
      "// it (unknown where the core writes it by hand or answers later).\n\n"
      "export type NoArgs = { [key: string]: never };\n\n"
      "export interface CoreCommandArgs {\n";
  for (const app::Command* command : commands)
    out += "  " + property_name(command->name) + ": " + arguments_of(*command, records) + ";\n";
  out += "}\n\nexport interface CoreCommandReplies {\n";
  for (const app::Command* command : commands)
    out += "  " + property_name(command->name) + ": " + reply_of(*command, records) + ";\n";
  out += "}\n";

  std::map<std::string, std::string> interfaces;  // by name, so the output is sorted
  RecordNames::Key key;
  while (records.next_unwritten(key)) {
    const auto& [record, direction] = key;
    const std::string name = records.name_of(*record, direction);
    std::string body;
    for (const json::FieldDesc& field : record->fields)
      body += "  " + member_of(field, direction, records) + ";\n";
    interfaces.emplace(name, "\nexport interface " + name + " {\n" + body + "}\n");
  }
  for (const auto& [name, text] : interfaces) out += text;
  return out;
}

}  // namespace tallow::cmdtypes
