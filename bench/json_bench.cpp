// Reading and writing a ~1 MB document of nested records, ours beside nlohmann::json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

struct Tag {
  std::string name;
  double weight = 0;
};
TALLOW_JSON_RECORD(Tag, "Tag", field("name", &Tag::name), field("weight", &Tag::weight))

struct Item {
  std::string id;
  std::string title;
  std::int64_t size = 0;
  double score = 0;
  bool visible = false;
  std::optional<std::string> note;
  std::vector<Tag> tags;
  std::vector<std::int64_t> counts;
};
TALLOW_JSON_RECORD(Item, "Item", field("id", &Item::id), field("title", &Item::title),
                   field("size", &Item::size), field("score", &Item::score),
                   field("visible", &Item::visible), optional("note", &Item::note),
                   field("tags", &Item::tags), field("counts", &Item::counts))

// A catalogue-like reply: records with strings (some non-ASCII, some with escapes), integers,
// floats, booleans, nulls, nested records and lists.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::string out = "[";
    for (int i = 0; out.size() < 1000000; ++i) {
      if (i) out += ",";
      out += "{\"id\":\"res-" + std::to_string(rng() % 1000000000) + "\",";
      out += "\"title\":\"Quarterly report " + std::to_string(i) +
             " \\\"final\\\" – Übersicht 报告\",";
      out += "\"size\":" + std::to_string(rng() % 100000000) + ",";
      out += "\"score\":" + std::to_string(static_cast<double>(rng() % 100000) / 977.0) + ",";
      out += std::string("\"visible\":") + (rng() % 2 ? "true" : "false") + ",";
      out += i % 3 ? "\"note\":null," : "\"note\":\"line one\\nline two\",";
      out += "\"tags\":[";
      for (int t = 0; t < 3; ++t) {
        if (t) out += ",";
        out += "{\"name\":\"tag" + std::to_string(rng() % 50) +
               "\",\"weight\":" + std::to_string(t * 0.25 + 0.5) + "}";
      }
      out += "],\"counts\":[";
      for (int c = 0; c < 6; ++c) {
        if (c) out += ",";
        out += std::to_string(static_cast<std::int64_t>(rng() % 20000) - 10000);
      }
      out += "]}";
    }
    out += "]";
    return out;
  }();
  return text;
}

void bytes_counter(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Parse_Tallow(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(tallow::json::parse(doc));
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_Tallow);

void BM_Parse_Nlohmann(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_Nlohmann);

void BM_Write_Tallow(benchmark::State& state) {
  tallow::json::Value v = tallow::json::parse(document());
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = tallow::json::write(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  bytes_counter(state, n);
}
BENCHMARK(BM_Write_Tallow);

void BM_Write_Nlohmann(benchmark::State& state) {
  nlohmann::json v = nlohmann::json::parse(document());
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = v.dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  bytes_counter(state, n);
}
BENCHMARK(BM_Write_Nlohmann);

// The record engine on the same text: straight from text into records, and back.
void BM_DecodeRecords_Text(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(tallow::json::from_text<std::vector<Item>>(doc));
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_DecodeRecords_Text);

void BM_DecodeRecords_Value(benchmark::State& state) {
  tallow::json::Value v = tallow::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(tallow::json::from_value<std::vector<Item>>(v));
  bytes_counter(state, document().size());
}
BENCHMARK(BM_DecodeRecords_Value);

void BM_EncodeRecords(benchmark::State& state) {
  auto items = tallow::json::from_text<std::vector<Item>>(document());
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = tallow::json::to_text(items);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  bytes_counter(state, n);
}
BENCHMARK(BM_EncodeRecords);

}  // namespace

BENCHMARK_MAIN();
