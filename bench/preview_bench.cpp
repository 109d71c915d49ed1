// Previews and file metadata beside the tools they stand on, in one run:
// - get_resource_preview of a fresh 10-page DOCX through the test host, high fidelity (the
//   LibreOffice PDF) and standard (the office tool's PNG of page one), beside `soffice --headless
//   --convert-to pdf` with a warm profile; and the same request answered from the cache;
// - generate_pdf_thumbnail of a 20-page PDF, by the office tool and by pdftoppm, beside
//   `pdftoppm -png -scale-to 512 -f 1 -l 1` (the thumbnail's own size; "cpu_all_ms" counts the
//   children's CPU, which the CPU column leaves out);
// - extract_file_metadata of a 256 MiB MP4 (ffmpeg: MPEG-4 Part 2 of random noise, AAC sine) beside
//   `sha256sum`, and get_file_metadata while that extraction runs over and over.
// Every preview is made fresh: its cache file is removed, outside the timing, before each request.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "commands/file_metadata/file_metadata_commands.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/state.h"
#include "file_metadata/file_metadata_store.h"
#include "office/markdown_convert.h"
#include "preview/preview_office.h"
#include "preview/preview_pdf.h"
#include "process_cpu.h"
#include "sqlite/sqlite.h"
#include "support/build_paths.h"
#include "support/testhost_client.h"

namespace {

using namespace tallow;
namespace fs = std::filesystem;

base::ProcessResult run(std::vector<std::string> argv) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.inherit_env = true;
  o.timeout = std::chrono::minutes(10);
  o.stdout_cap = std::size_t{1} << 20;
  o.stderr_cap = std::size_t{1} << 20;
  return base::run_process(o);
}

void must(const base::ProcessResult& r, const char* what) {
  if (!r.success()) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.stderr_data.c_str());
    std::exit(1);
  }
}

// About `pages` pages of headed paragraphs, as Markdown.
std::string markdown_pages(int pages) {
  std::string md;
  for (int p = 1; p <= pages; ++p) {
    md += "# Section " + std::to_string(p) + "\n\n";
    for (int i = 0; i < 5; ++i) {
      md += "Paragraph " + std::to_string(i) + " of section " + std::to_string(p) + ".";
      for (int w = 0; w < 11; ++w) md += " The quarterly figures were reviewed and approved.";
      md += "\n\n";
    }
  }
  return md;
}

int pdf_pages(const fs::path& pdf) {
  const base::ProcessResult info = run({"pdfinfo", pdf.string()});
  std::smatch m;
  return std::regex_search(info.stdout_data, m, std::regex(R"(Pages:\s+([0-9]+))"))
             ? std::stoi(m[1])
             : 0;
}

std::string json_bytes(const std::string& bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  for (unsigned char c : bytes) {
    if (out.size() > 1) out += ',';
    out += std::to_string(c);
  }
  return out + "]";
}

std::string first_match(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
}

// The documents, LibreOffice's warm profiles (ours under XDG_CACHE_HOME, the reference's beside
// them) and a test host with the office tool, made once for the run.
struct Documents {
  base::TempDir tmp = base::TempDir::create("preview-bench-");
  fs::path docx = tmp.path() / "report.docx";
  fs::path pdf20 = tmp.path() / "pdf20" / "long.pdf";
  fs::path reference_profile = tmp.path() / "reference-profile";
  int docx_pages = 0, pdf_pages_count = 0;
  std::unique_ptr<testing::Testhost> host;
  std::string workspace, resource;
  fs::path cache_dir;

  Documents() {
    ::setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    ::setenv("PLOVERKIT_BIN", tallow::testing::ploverkit_bin().c_str(), 1);
    base::write_file_atomic(docx, office::markdown_to_docx(markdown_pages(10)));
    const fs::path long_docx = tmp.path() / "pdf20" / "long.docx";
    fs::create_directories(long_docx.parent_path());
    base::write_file_atomic(long_docx, office::markdown_to_docx(markdown_pages(20)));
    // The reference's profile is warmed by its first conversion, which also counts the pages.
    must(run({"soffice", "-env:UserInstallation=file://" + reference_profile.string(),
              "--headless", "--convert-to", "pdf", "--outdir", (tmp.path() / "warm").string(),
              docx.string()}),
         "soffice");
    docx_pages = pdf_pages(tmp.path() / "warm" / "report.pdf");
    must(run({"soffice", "-env:UserInstallation=file://" + reference_profile.string(),
              "--headless", "--convert-to", "pdf", "--outdir", pdf20.parent_path().string(),
              long_docx.string()}),
         "soffice");
    pdf_pages_count = pdf_pages(pdf20);

    host = std::make_unique<testing::Testhost>(testing::TesthostOptions{.capture_stderr = true});
    host->invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})");
    workspace = first_match(host->invoke("create_workspace", R"({"params":{"name":"B"}})"),
                            R"re("id":"([^"]+)")re");
    const std::string imported =
        host->invoke("import_resources", R"({"params":{"workspaceId":")" + workspace +
                                             R"(","files":[{"fileName":"report.docx","bytes":)" +
                                             json_bytes(base::read_file(docx)) + "}]}}");
    resource = first_match(imported, R"re("id":"([^"]+)")re");
    // Our conversions' profile slot is warmed by one preview before any is timed.
    const std::string first = preview(true);
    const std::string made = first_match(first, R"re("previewPath":"([^"]+)")re");
    if (made.empty()) {
      std::fprintf(stderr, "the first preview failed: %s\n%s\n%s\n", first.c_str(),
                   imported.substr(0, 400).c_str(), workspace.c_str());
      std::exit(1);
    }
    cache_dir = fs::path(made).parent_path();
    // A document shown as PDF gets its thumbnail in the background, under the conversion lock:
    // the first timed request would otherwise wait behind the warm-up's.
    const fs::path thumb = cache_dir / (resource + ".pdf.thumb.png");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!fs::exists(thumb) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(thumb)) std::fprintf(stderr, "the background thumbnail never appeared\n");
  }

  // A conversion on a loaded machine can take longer than the client's usual 30 s.
  std::string preview(bool high_fidelity) const {
    httplib::Client client = host->client();
    client.set_read_timeout(std::chrono::minutes(5));
    const auto res = client.Post(
        "/invoke/get_resource_preview", host->auth(),
        R"({"workspaceId":")" + workspace + R"(","resourceId":")" + resource +
            R"(","highFidelity":)" + (high_fidelity ? "true" : "false") + "}",
        "application/json");
    return res ? res->body : "no answer";
  }
};

Documents& documents() {
  static Documents d;
  return d;
}

// CPU seconds of a process itself and of the children it has waited for (LibreOffice, the office
// tool), from /proc/<pid>/stat.
struct TreeCpu {
  double own = 0, children = 0;
};
TreeCpu process_tree_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  TreeCpu cpu;
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // After the name: state is field 3; utime, stime, cutime, cstime are fields 14 to 17.
  for (int i = 3; i <= 17 && fields >> field; ++i) {
    if (i == 14 || i == 15) cpu.own += std::stod(field) * tick;
    if (i == 16 || i == 17) cpu.children += std::stod(field) * tick;
  }
  return cpu;
}

// CPU seconds of the children this process has waited for.
double waited_children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void fresh_preview(benchmark::State& state, bool high_fidelity, const char* suffix) {
  Documents& d = documents();
  state.counters["pages"] = d.docx_pages;
  const TreeCpu cpu_before = process_tree_cpu_seconds(d.host->pid());
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    for (const char* s : {".preview.pdf", ".preview.png", ".preview.html"})
      fs::remove(d.cache_dir / (d.resource + s), ec);
    state.ResumeTiming();
    const std::string reply = d.preview(high_fidelity);
    if (reply.find(suffix) == std::string::npos) {
      state.SkipWithError(("unexpected reply: " + reply).c_str());
      break;
    }
  }
  const TreeCpu cpu_after = process_tree_cpu_seconds(d.host->pid());
  state.counters["host_cpu_s"] = benchmark::Counter(cpu_after.own - cpu_before.own,
                                                    benchmark::Counter::kAvgIterations);
  state.counters["tree_cpu_s"] =
      benchmark::Counter(cpu_after.own + cpu_after.children - cpu_before.own - cpu_before.children,
                         benchmark::Counter::kAvgIterations);
}

void BM_GetResourcePreview_HighFidelityPdf(benchmark::State& state) {
  fresh_preview(state, true, ".preview.pdf\"");
}
BENCHMARK(BM_GetResourcePreview_HighFidelityPdf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GetResourcePreview_StandardPng(benchmark::State& state) {
  fresh_preview(state, false, ".preview.png\"");
}
BENCHMARK(BM_GetResourcePreview_StandardPng)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Soffice_ConvertToPdf_WarmProfile(benchmark::State& state) {
  Documents& d = documents();
  const fs::path out = d.tmp.path() / "reference-out";
  const double cpu_before = waited_children_cpu_seconds();
  for (auto _ : state) {
    must(run({"soffice", "-env:UserInstallation=file://" + d.reference_profile.string(),
              "--headless", "--convert-to", "pdf", "--outdir", out.string(), d.docx.string()}),
         "soffice");
  }
  state.counters["tree_cpu_s"] = benchmark::Counter(waited_children_cpu_seconds() - cpu_before,
                                                    benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Soffice_ConvertToPdf_WarmProfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GetResourcePreview_Cached(benchmark::State& state) {
  Documents& d = documents();
  d.preview(true);
  for (auto _ : state) {
    const std::string reply = d.preview(true);
    if (reply.find(".preview.pdf\"") == std::string::npos) {
      state.SkipWithError(("unexpected reply: " + reply).c_str());
      break;
    }
  }
}
BENCHMARK(BM_GetResourcePreview_Cached)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- PDF thumbnails ----

void thumbnail(benchmark::State& state, const preview::OfficePreviewEnv& env) {
  Documents& d = documents();
  state.counters["pages"] = d.pdf_pages_count;
  const preview::ConversionSource source{d.pdf20, d.tmp.path() / "thumb-profile", "w", "p1"};
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(d.tmp.path() / "thumb-profile" / "workspaces" / "w" / "_preview_cache" /
                   "p1.pdf.thumb.png",
               ec);
    state.ResumeTiming();
    benchmark::DoNotOptimize(preview::generate_pdf_thumbnail(source, env));
  }
  cpu.report(state);
}

void quiet(preview::LogLevel, std::string_view) {}

void BM_GeneratePdfThumbnail_OfficeTool(benchmark::State& state) {
  thumbnail(state, {tallow::testing::ploverkit_bin(), &quiet});
}
BENCHMARK(BM_GeneratePdfThumbnail_OfficeTool)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_GeneratePdfThumbnail_Pdftoppm(benchmark::State& state) {
  thumbnail(state, {std::nullopt, &quiet});
}
BENCHMARK(BM_GeneratePdfThumbnail_Pdftoppm)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The reference draws the first page at the thumbnail's size, 512 pixels on its longer side.
void BM_Pdftoppm_FirstPageScaledTo512(benchmark::State& state) {
  Documents& d = documents();
  const fs::path out = d.tmp.path() / "pdftoppm-out";
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    must(run({"pdftoppm", "-png", "-scale-to", "512", "-f", "1", "-l", "1", "-singlefile",
              d.pdf20.string(), out.string()}),
         "pdftoppm");
  }
  cpu.report(state);
}
BENCHMARK(BM_Pdftoppm_FirstPageScaledTo512)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// ---- file metadata ----

constexpr std::uintmax_t kVideoBytes = std::uintmax_t{256} << 20;

// One profile folder holding a 256 MiB MP4 as the stored file of resource "v1".
struct Video {
  base::TempDir dir = base::TempDir::create("metadata-bench-");
  std::unique_ptr<db::DbState> db;
  fs::path file;

  Video() {
    sqlite::Connection conn = db::open_profile_database(dir.path());
    conn.execute_batch(R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, mime_type)
VALUES ('v1', 'w', 'file', 'video', 'clip.mp4', 'clip.mp4', 't', 't', 'm', 'video/mp4');
PRAGMA foreign_keys = ON;
)sql");
    db = std::make_unique<db::DbState>(std::move(conn));
    file = data_root::build_resource_blob_path(dir.path(), "w", "v1", "clip.mp4");
    fs::create_directories(file.parent_path());
    // Noise does not compress, so the file grows at the rate of the raw frames.
    // The media reader takes its figures from the audio track.
    must(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
              "640x360", "-r", "25", "-i", "/dev/urandom", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-map", "0:v", "-map", "1:a", "-c:v",
              "mpeg4", "-q:v", "2", "-c:a", "aac", "-fs", std::to_string(kVideoBytes), "-f", "mp4",
              file.string()}),
         "ffmpeg");
    const auto r = file_metadata::extract_and_store_file_metadata(*db, dir.path(), "v1");
    if (!r || !r->media) {
      std::fprintf(stderr, "the video gave no media part\n");
      std::exit(1);
    }
  }
  void forget() {
    auto conn = db->lock();
    conn->execute("DELETE FROM file_metadata");
  }
};

Video& video() {
  static Video v;
  return v;
}

void BM_ExtractFileMetadata_Video256MiB(benchmark::State& state) {
  Video& v = video();
  state.counters["MiB"] = static_cast<double>(fs::file_size(v.file)) / (1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    v.forget();
    state.ResumeTiming();
    benchmark::DoNotOptimize(file_metadata::extract_and_store_file_metadata(*v.db, v.dir.path(), "v1"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v.file)));
}
BENCHMARK(BM_ExtractFileMetadata_Video256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Sha256sum_Video256MiB(benchmark::State& state) {
  Video& v = video();
  for (auto _ : state) must(run({"sha256sum", v.file.string()}), "sha256sum");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v.file)));
}
BENCHMARK(BM_Sha256sum_Video256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// get_file_metadata while another thread extracts the video three times over (each time from
// scratch): "mean_us" and "max_ms" over every answer given meanwhile.
void BM_GetFileMetadata_DuringExtraction(benchmark::State& state) {
  Video& v = video();
  for (auto _ : state) {
    std::atomic<int> extractions{0};
    std::thread worker([&] {
      for (int i = 0; i < 3; ++i) {
        v.forget();
        file_metadata::extract_and_store_file_metadata(*v.db, v.dir.path(), "v1");
        ++extractions;
      }
    });
    double max_ms = 0, total_ms = 0;
    std::int64_t calls = 0;
    while (extractions.load() < 3) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(commands::file_metadata::get_file_metadata(*v.db, "v1"));
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      max_ms = std::max(max_ms, took.count());
      total_ms += took.count();
      ++calls;
    }
    worker.join();
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["mean_us"] = total_ms * 1000 / static_cast<double>(calls);
    state.counters["max_ms"] = max_ms;
  }
}
BENCHMARK(BM_GetFileMetadata_DuringExtraction)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
