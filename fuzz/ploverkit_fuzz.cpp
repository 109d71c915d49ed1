// The office tool's batch and query over mutated packages: the first byte picks the kind, the
// rest is the package. Whatever the input, the tool answers a reply or a failure and never writes
// outside its folder. Seeds: tests/fixtures/ploverkit (each file with one kind byte in front).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fs.h"
#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const tallow::base::TempDir dir = tallow::base::TempDir::create("ploverkit-fuzz-");
  static const char* const kNames[] = {"doc.docx", "book.xlsx", "deck.pptx"};
  static const char* const kBatches[] = {
      R"([{"command":"set","path":"/body/p[1]","props":{"text":"a\tb\nc","fontSize":12,"alignment":"center","lineSpacing":2,"fontColor":"red"}},)"
      R"({"command":"set","path":"/body/tbl[1]/tr[1]/tc[1]/p[1]","props":{"text":"x"}}])",
      R"([{"command":"set","path":"/Sheet1/A1","props":{"value":"x","fontSize":12,"alignment":"right"}},)"
      R"({"command":"set","path":"/Sheet1/B2","props":{"value":3}},{"command":"set","path":"/Sheet1","props":{"header":"&Cx"}}])",
      R"([{"command":"add","parent":"/","type":"slide","props":{"layout":"blank","background":"FFFFFF"}},)"
      R"({"command":"add","parent":"/slide[1]","type":"shape","props":{"text":"a\nb","x":"1cm"}},)"
      R"({"command":"set","path":"/slide[1]/shape[1]/p[1]","props":{"text":"y","fontColor":"blue"}}])"};
  const int kind = data[0] % 3;
  const auto doc = dir.path() / kNames[kind];
  const auto input = dir.path() / "batch.json";
  tallow::base::write_file_atomic(
      doc, std::string(reinterpret_cast<const char*>(data + 1), size - 1), 0644,
      tallow::base::Flush::No);
  tallow::base::write_file_atomic(input, kBatches[kind], 0644, tallow::base::Flush::No);
  using tallow::ploverkit::run_cli;
  run_cli({"query", doc.string(), kind == 1 ? "cell" : "paragraph", "--find", "a", "--json"});
  run_cli({"batch", doc.string(), "--input", input.string(), "--json"});
  run_cli({"view", doc.string(), "html"});
  return 0;
}
