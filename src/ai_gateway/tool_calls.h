#pragma once
// Tool calls assembled from a stream's fragments, slot by slot. Each fragment may name its slot's
// index, the call's id and name, and a piece of its arguments.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tallow::ai_gateway {

struct ToolCallFragment {
  std::optional<std::int64_t> index;  // a negative index counts as none
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;  // the piece to append
};

class ToolCallSlots {
 public:
  // Adds one fragment: the slot is its index; else the slot already known for its id; else slot 0
  // when there is none yet; else the only slot. Throws Error "并行工具调用缺少可归属的 index"
  // (no slot fits), "同一工具调用 ID 出现在不同 index 槽位", "同一工具调用槽位的 ID 发生变化" or
  // "同一工具调用槽位的名称发生变化".
  void add(const ToolCallFragment& fragment);
  // Adds a complete call in a slot of its own after the others.
  void add_whole(std::string id, std::string name, std::string arguments);
  bool empty() const noexcept { return slots_.empty(); }
  std::size_t size() const noexcept { return slots_.size(); }
  // [{id, type "function", function {name, arguments}}] by index; calls without id or name are
  // dropped, empty arguments become "{}".
  json::Value to_json() const;

 private:
  struct Slot {
    std::string id, name, arguments;
  };
  std::map<std::int64_t, Slot> slots_;
};

}  // namespace tallow::ai_gateway
