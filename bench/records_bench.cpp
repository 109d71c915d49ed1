// The catalogue's two busiest record shapes: the filter request (read on every filter call, from
// the IPC value tree or from text) and a 1,000-node resource tree (written by the tree listings).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "json/codec.h"
#include "json/reader.h"
#include "queries/filter_records.h"
#include "queries/resource_records.h"

namespace {

using namespace tallow;

// The compiler joins the adjacent raw strings into one JSON line without breaks. It mixes Chinese
// text, a null, arrays and a fractional number, and its size() counts UTF-8 bytes, not characters.
const std::string kFilterText =
    R"({"workspaceId":"workspace-6f1c2a9e-4d3b-4a51-9f0e-2b7c8d9e0a11","template":"composite",)"
    R"("query":"采购合同 2024","docType":"contract","dateFrom":"2024-01-01","dateTo":"2024-12-31",)"
    R"("parties":["上海某某科技有限公司","Acme Corp."],"amountMin":1000,"amountMax":250000.5,)"
    R"("recentDays":null,"cursor":"eyJvIjo1MH0=","limit":50})";

void BM_FilterRequest_DecodeValue(benchmark::State& state) {
  // Parsed once, before the loop, so the timing covers only the step from value tree to record.
  const json::Value tree = json::parse(kFilterText);
  for (auto _ : state) benchmark::DoNotOptimize(json::from_value<queries::FilterRequest>(tree));
  // No text is read in this loop; the text's size is used so that the rate compares directly with
  // the two benchmarks below.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFilterText.size()));
}
BENCHMARK(BM_FilterRequest_DecodeValue);

void BM_FilterRequest_ParseAndDecodeValue(benchmark::State& state) {
  // Parsing sits inside the loop here, so the gap to the benchmark above is the cost of building
  // and freeing the tree.
  for (auto _ : state)
    benchmark::DoNotOptimize(json::from_value<queries::FilterRequest>(json::parse(kFilterText)));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFilterText.size()));
}
BENCHMARK(BM_FilterRequest_ParseAndDecodeValue);

void BM_FilterRequest_DecodeText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(json::from_text<queries::FilterRequest>(kFilterText));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFilterText.size()));
}
BENCHMARK(BM_FilterRequest_DecodeText);

// Writes `record` into one reused buffer, as a reply writer does; returns the written size.
template <class T>
std::size_t encode_repeatedly(benchmark::State& state, const T& record) {
  // Declared outside the loop: clear() keeps the capacity, so later iterations write into memory
  // that is already large enough.
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::encode(record, out);
    benchmark::DoNotOptimize(out.data());
  }
  // After the loop `out` still holds the last iteration's record, so its size is that of one
  // record, not a running total.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
  return out.size();
}

void BM_FilterRequest_Encode(benchmark::State& state) {
  // The decoded temporary lives until the call returns, so the reference stays valid, and decoding
  // is done before timing starts.
  encode_repeatedly(state, json::from_text<queries::FilterRequest>(kFilterText));
}
BENCHMARK(BM_FilterRequest_Encode);

// A workspace of 10 folders holding 99 files each: 1,000 nodes, as `list_workspaces` writes them.
queries::WorkspaceRecord make_workspace() {
  queries::WorkspaceRecord w;
  w.id = "workspace-6f1c2a9e-4d3b-4a51-9f0e-2b7c8d9e0a11";
  w.name = "项目资料";
  w.type = "personal";
  w.icon = "folder";
  // 10 folders plus 10 × 99 files give the 1,000 nodes; the workspace record itself is not
  // counted.
  for (int f = 0; f < 10; ++f) {
    queries::ResourceNode folder;
    folder.id = fmt::format("9b2e{:04d}-1c3d-4e5f-8a9b-0c1d2e3f4a5b", f);
    folder.name = fmt::format("文件夹 {}", f);
    folder.type = "folder";
    folder.resource_kind = "folder";
    folder.updated_at = "2024-05-01T08:30:00Z";
    folder.rel_path = folder.name;
    folder.has_children = true;
    // Set by hand, so it must change together with the bound of the file loop below.
    folder.child_count = 99;
    folder.ai_state = "idle";
    folder.security_state = "normal";
    // The list must exist before the loop pushes through `->`; the file nodes leave theirs unset.
    folder.children.emplace();
    for (int i = 0; i < 99; ++i) {
      queries::ResourceNode file;
      file.id = fmt::format("3f7a{:04d}-{:04d}-4e5f-8a9b-0c1d2e3f4a5b", f, i);
      // The quotes force escaping when encoded: f = 2, i = 5 gives Report "5" 第2版.pdf.
      file.name = fmt::format("Report \"{}\" 第{}版.pdf", i, f);
      file.type = "file";
      file.resource_kind = "document";
      file.mime_type = "application/pdf";
      file.extension = "pdf";
      file.updated_at = "2024-05-01T08:30:00Z";
      // Runs from 1,000 to 151,626 bytes (i = 98). It must be set before the next line
      // dereferences it.
      file.raw_size_bytes = 1000 + 1537 * i;
      file.size = queries::format_display_size(*file.raw_size_bytes);
      file.rel_path = folder.name + "/" + file.name;
      file.child_count = 0;
      file.ai_state = "summarized";
      file.security_state = "normal";
      // 33 files per folder carry tags (i = 0, 3 … 96) and 10 the table flag; the rest leave these
      // fields unset.
      if (i % 3 == 0) file.tags = std::vector<std::string>{"合同", "2024"};
      if (i % 10 == 0) file.is_data_table = true;
      folder.children->push_back(std::move(file));
    }
    // Moved only once the file loop has finished reading the folder's name and filling its
    // children.
    w.children.push_back(std::move(folder));
  }
  return w;
}

void BM_ResourceTree_Encode(benchmark::State& state) {
  // The tree is built before timing starts; "bytes" is the size of one encoded document, not a
  // rate.
  state.counters["bytes"] = static_cast<double>(encode_repeatedly(state, make_workspace()));
}
BENCHMARK(BM_ResourceTree_Encode);

void BM_ResourceTree_ToTextFresh(benchmark::State& state) {
  const auto w = make_workspace();
  // Carries the size out of the loop, since each iteration's string is destroyed with it. Unlike
  // the reused buffer above, that string starts empty every time.
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = json::to_text(w);
    n = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ResourceTree_ToTextFresh);

void BM_ResourceTree_DecodeText(benchmark::State& state) {
  // The input is the encoder's own output, so a change to the written format changes this
  // benchmark's input too.
  const std::string text = json::to_text(make_workspace());
  for (auto _ : state) benchmark::DoNotOptimize(json::from_text<queries::WorkspaceRecord>(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ResourceTree_DecodeText);

void BM_ResourceTree_DecodeValue(benchmark::State& state) {
  const std::string text = json::to_text(make_workspace());
  const json::Value tree = json::parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(json::from_value<queries::WorkspaceRecord>(tree));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ResourceTree_DecodeValue);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
