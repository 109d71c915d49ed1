// Reading and writing JSON, ours beside nlohmann::json and (reading) simdjson's DOM parser, on two
// documents: ~1 MB of nested records, and ~20 MB of records whose strings are mostly CJK text
// with escapes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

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

// ~20 MB of records as a search reply over CJK documents might carry them: titles and snippets
// in Chinese and Japanese with quotes, newlines, tabs and \u escapes among the text.
const std::string& cjk_document() {
  static const std::string text = [] {
    static const char* const kWords[] = {"报告", "季度", "数据表", "検索結果", "文書", "会議録",
                                         "資料", "概要", "索引", "目录", "附件", "摘要"};
    std::mt19937_64 rng(7);
    auto words = [&](int n) {
      std::string s;
      for (int w = 0; w < n; ++w) {
        s += kWords[rng() % std::size(kWords)];
        switch (rng() % 8) {
          case 0: s += "\\n"; break;
          case 1: s += "\\\"引用\\\""; break;
          case 2: s += "\\u3001"; break;
          case 3: s += "\\t"; break;
          default: s += "，";
        }
      }
      return s;
    };
    std::string out = "[";
    out.reserve(21000000);
    for (int i = 0; out.size() < 20000000; ++i) {
      if (i) out += ",";
      out += "{\"id\":\"doc-" + std::to_string(rng() % 1000000000) + "\",";
      out += "\"title\":\"" + words(4) + "\",";
      out += "\"snippet\":\"" + words(40) + "\",";
      out += "\"size\":" + std::to_string(rng() % 100000000) + ",";
      out += "\"score\":" + std::to_string(static_cast<double>(rng() % 100000) / 977.0) + ",";
      out += "\"tags\":[\"" + words(1) + "\",\"" + words(1) + "\"]}";
    }
    out += "]";
    return out;
  }();
  return text;
}

const std::string& pick(int which) { return which == 0 ? document() : cjk_document(); }

void bytes_counter(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Argument 0: the ~1 MB records; 1: the ~20 MB CJK records.
void BM_Parse_Tallow(benchmark::State& state) {
  const std::string& doc = pick(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tallow::json::parse(doc));
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_Tallow)->Arg(0)->Arg(1);

void BM_Parse_Nlohmann(benchmark::State& state) {
  const std::string& doc = pick(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_Nlohmann)->Arg(0)->Arg(1);

// simdjson's DOM parse from a padded copy made once, as a long-lived reader uses it: one parser
// kept across parses, so its buffers are allocated once (at 20 MB a fresh parser's first touch of
// them costs more than the parse itself).
void BM_Parse_Simdjson(benchmark::State& state) {
  const std::string& doc = pick(static_cast<int>(state.range(0)));
  const simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_Simdjson)->Arg(0)->Arg(1);

// simdjson with a new parser for each document, its allocation included.
void BM_Parse_SimdjsonFreshParser(benchmark::State& state) {
  const std::string& doc = pick(static_cast<int>(state.range(0)));
  const simdjson::padded_string padded(doc);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  bytes_counter(state, doc.size());
}
BENCHMARK(BM_Parse_SimdjsonFreshParser)->Arg(0)->Arg(1);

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
