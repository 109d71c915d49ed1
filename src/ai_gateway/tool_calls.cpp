/*
 * Gathers the pieces of streamed tool calls into slots ordered by index and turns them into one
 * JSON array. add picks a slot for each fragment, then fills in its id and name and appends its
 * arguments; add_whole stores a finished call; to_json reads the slots without changing them.
 */
#include "ai_gateway/tool_calls.h"

#include "base/error.h"

namespace tallow::ai_gateway {

void ToolCallSlots::add(const ToolCallFragment& f) {
  std::optional<std::int64_t> slot;
  if (f.index && *f.index >= 0) {
    slot = *f.index;
  } else if (f.id && !f.id->empty()) {
    for (const auto& [i, s] : slots_) {
      if (s.id == *f.id) slot = i;
    }
  }
  if (!slot) {
    if (slots_.empty()) {
      slot = 0;
    } else if (slots_.size() == 1) {
      // With one slot, a fragment without an index continues that call; with several, the choice
      // would be a guess, hence the error below.
      slot = slots_.begin()->first;
    } else {
      throw Error("并行工具调用缺少可归属的 index");
    }
  }
  Slot& s = slots_[*slot];
  if (f.id && !f.id->empty()) {
    for (const auto& [i, other] : slots_) {
      if (i != *slot && other.id == *f.id) throw Error("同一工具调用 ID 出现在不同 index 槽位");
    }
    // Later fragments may repeat the slot's id but not change it.
    if (!s.id.empty() && s.id != *f.id) throw Error("同一工具调用槽位的 ID 发生变化");
    s.id = *f.id;
  }
  if (f.name && !f.name->empty()) {
    if (!s.name.empty() && s.name != *f.name) throw Error("同一工具调用槽位的名称发生变化");
    s.name = *f.name;
  }
  s.arguments += f.arguments;
}

void ToolCallSlots::add_whole(std::string id, std::string name, std::string arguments) {
  // One past the highest index, not the count: slots 0 and 3 give 4, so no slot is overwritten.
  const std::int64_t next = slots_.empty() ? 0 : slots_.rbegin()->first + 1;
  slots_[next] = Slot{std::move(id), std::move(name), std::move(arguments)};
}

json::Value ToolCallSlots::to_json() const {
  json::Array calls;
  for (const auto& [index, s] : slots_) {
    if (s.id.empty() || s.name.empty()) continue;
    json::Object function;
    function.set("name", json::Value(s.name));
    function.set("arguments", json::Value(s.arguments.empty() ? std::string("{}") : s.arguments));
    json::Object call;
    call.set("id", json::Value(s.id));
    call.set("type", json::Value("function"));
    call.set("function", json::Value(std::move(function)));
    calls.emplace_back(std::move(call));
  }
  return json::Value(std::move(calls));
}

}  // namespace tallow::ai_gateway
