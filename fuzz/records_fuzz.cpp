// Any bytes as the JSON text of a record: the text path (straight from text) and the value path
// (through the tree) either both decode it, to the same record, or both refuse it with a
// DecodeError; a decoded record is written back to a text that decodes to it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/error.h"
#include "json/reader.h"

namespace fuzz {

enum class Mode { Plain, Strict };
TALLOW_JSON_ENUM(Mode, {Mode::Plain, "plain"}, {Mode::Strict, "strict"})

struct Tag {
  std::string name;
  double weight = 0;
  bool operator==(const Tag&) const = default;
};
TALLOW_JSON_RECORD(Tag, "Tag", field("name", &Tag::name), defaulted("weight", &Tag::weight))

struct Request {
  std::string id;
  std::optional<std::string> note;
  std::int64_t offset = 0;
  std::uint32_t page = 0;
  std::uint8_t level = 0;
  std::optional<bool> visible;
  Mode mode = Mode::Plain;
  std::vector<std::uint8_t> bytes;
  std::vector<Tag> tags;
  std::map<std::string, std::int32_t> counts;
  bool operator==(const Request&) const = default;
};
TALLOW_JSON_RECORD(Request, "Request", field("id", &Request::id).alias("requestId"),
                   optional("note", &Request::note), defaulted("offset", &Request::offset),
                   defaulted("page", &Request::page), defaulted("level", &Request::level),
                   optional("visible", &Request::visible), defaulted("mode", &Request::mode),
                   defaulted("bytes", &Request::bytes), defaulted("tags", &Request::tags),
                   defaulted("counts", &Request::counts))

template <class F>
std::optional<Request> decoded(F&& decode) {
  try {
    return decode();
  } catch (const tallow::json::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallow::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto by_text = fuzz::decoded([&] { return from_text<fuzz::Request>(text); });
  const auto by_value = fuzz::decoded([&] { return from_value<fuzz::Request>(parse(text)); });
  if (by_text.has_value() != by_value.has_value()) std::abort();
  if (!by_text) return 0;
  if (!(*by_text == *by_value)) std::abort();
  if (!(from_text<fuzz::Request>(to_text(*by_text)) == *by_text)) std::abort();
  return 0;
}
