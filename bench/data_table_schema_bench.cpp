// Schema edits of data tables without the office tool: a field edit (move, rename, add) of a
// 10,000-row, 10-field table with its backup, rewrite and re-mirror, beside python3-openpyxl
// loading and saving the same workbook (the reference, run in turn in the same process); a
// 40-field template with a 100 KB chart page instantiated, beside create_data_table of the same
// fields; a saved view created and its 10,000 rows queried.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "base/process.h"
#include "data_root/workspace_layout.h"
#include "data_table/field_edit.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/tables.h"
#include "db/connection.h"
#include "db/state.h"
#include "mutations/etl.h"
#include "mutations/workspace.h"
#include "peak_memory.h"
#include "table_templates/templates.h"

namespace {

using namespace tallow;
namespace dt = tallow::data_table;
namespace tt = tallow::table_templates;

constexpr int kRows = 10'000;
constexpr int kFields = 10;

// The directory and in-memory database shared by every benchmark here. Tables made by one stay for
// the rest of the process, so names have to differ between calls.
struct Profile {
  base::TempDir tmp = base::TempDir::create("data-table-schema-bench-");
  std::filesystem::path dir = tmp.path() / "user-1";
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::string workspace;

  Profile() {
    ::unsetenv("PLOVERKIT_BIN");
    auto conn = db->lock();
    workspace =
        mutations::create_workspace_record(*conn, dir, {"W", "personal", {}, {}, {}}).id;
  }
  dt::CreateDataTableParams params(const std::string& name, int fields) const {
    dt::CreateDataTableParams p;
    p.workspace_id = workspace;
    p.name = name;
    // field_types is optional and has to hold a vector before the loop pushes into it. Headers and
    // types grow together, one of each per field.
    p.field_types.emplace();
    for (int f = 0; f < fields; ++f) {
      p.headers.push_back("字段" + std::to_string(f));
      // Fields 1, 4, 7 and so on are numbers: 3 of 10 for the wide table, 13 of 40 for the larger
      // one. WideTable and forty_field_template repeat this rule and have to change with it.
      p.field_types->push_back(f % 3 == 1 ? "number" : "text");
    }
    return p;
  }
};

Profile& profile() {
  static Profile p;
  return p;
}

// A 10,000-row, 10-field table, its workbook bytes and meta kept to put back before each run.
struct WideTable {
  std::string id;
  std::filesystem::path workbook;
  std::string bytes;
  std::string meta;

  WideTable() {
    // Calling profile() here completes the Profile before this object, so at exit the Profile is
    // destroyed after it.
    Profile& p = profile();
    id = dt::create_table(p.dir, *p.db, p.params("宽表", kFields)).resource_id;
    std::vector<std::vector<dt::AppendFieldEntry>> rows;
    for (int r = 0; r < kRows; ++r) {
      std::vector<dt::AppendFieldEntry> row;
      for (int f = 0; f < kFields; ++f) {
        // Number fields need digits only: row 3, field 4 gives 3 * 7 + 4 = 25, while a text field
        // in that row gets 值3.
        row.push_back({"字段" + std::to_string(f),
                       f % 3 == 1 ? std::to_string(r * 7 + f) : "值" + std::to_string(r % 113)});
      }
      rows.push_back(std::move(row));
    }
    dt::append_data_table_rows(p.dir, *p.db, {p.workspace, id, {}, std::move(rows), {}, {}});
    // The file name repeats the name passed to create_table above; the two have to stay the same
    // for the workbook to be found.
    workbook = data_root::build_resource_blob_path(p.dir, p.workspace, id, "宽表.xlsx");
    std::ifstream in(workbook, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    auto conn = p.db->lock();
    meta = conn->query_row(
        "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  }
  // Workbook and meta go back together, since a field edit changes both, and the mirror is then
  // rebuilt from the restored file.
  void reset() const {
    Profile& p = profile();
    base::write_file_atomic(workbook, bytes);
    auto conn = p.db->lock();
    conn->execute("UPDATE file_recognition_results SET data_table_meta = ?1 WHERE file_id = ?2",
                  meta, id);
    dt::sync_xlsx_to_sqlite(*conn, workbook, id, dt::MirrorRebuild::Always,
                            dt::SidecarColumns::Keep);
  }
  // The last field first, the first renamed, one new field at the end.
  std::vector<dt::FieldDef> edit() const {
    // The list starts from the stored meta, so call this after reset(); otherwise it would move
    // and rename the fields of a table already edited.
    Profile& p = profile();
    auto conn = p.db->lock();
    const dt::DataTableMeta m = *dt::load_data_table_meta(*conn, id);
    std::vector<dt::FieldDef> defs;
    for (const dt::MetaField& f : m.fields) {
      dt::FieldDef d;
      d.field_id = f.field_id;
      d.name = f.name;
      d.type = f.type;
      defs.push_back(std::move(d));
    }
    // Rotating the reversed range by one moves the last element to the front: fields 0 to 9 become
    // 9, 0, 1 ... 8. The old first field is then at index 1, which is the one renamed next.
    std::rotate(defs.rbegin(), defs.rbegin() + 1, defs.rend());
    defs[1].name = "改名";
    // Existing fields carry their field_id; this one is left without. The table goes from 10
    // fields to 11.
    dt::FieldDef added;
    added.name = "新增";
    added.type = "text";
    defs.push_back(added);
    return defs;
  }
};

WideTable& wide() {
  static WideTable t;
  return t;
}

void BM_FieldEditMoveRenameAdd10000Rows(benchmark::State& state) {
  WideTable& t = wide();
  Profile& p = profile();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    const std::vector<dt::FieldDef> defs = t.edit();
    // Created after the restore and the edit list, so it is in place just for the update. The
    // counter reports the highest reading of all iterations.
    const tallow::bench::PeakMemory memory;
    state.ResumeTiming();
    dt::update_data_table_fields(p.dir, *p.db, t.id, defs, std::nullopt);
    state.PauseTiming();
    peak = std::max(peak, memory.peak_mib());
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_FieldEditMoveRenameAdd10000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: python3-openpyxl loading and saving the same workbook.
void BM_OpenpyxlLoadSave10000Rows(benchmark::State& state) {
  WideTable& t = wide();
  // Undoes the last field edit, so the reference reads the original workbook. Once is enough, as
  // the script saves to a separate copy.
  t.reset();
  const std::filesystem::path copy = t.workbook.parent_path() / "openpyxl-copy.xlsx";
  for (auto _ : state) {
    base::ProcessOptions options;
    // With -c, sys.argv[1] is the workbook and sys.argv[2] the copy. A new process is started each
    // time, so the interpreter's start and the import of openpyxl count in the result.
    options.argv = {"/usr/bin/python3", "-c",
                    "import openpyxl,sys; b=openpyxl.load_workbook(sys.argv[1]); b.save(sys.argv[2])",
                    t.workbook.string(), copy.string()};
    options.inherit_env = true;
    const base::ProcessResult run = base::run_process(options);
    // A failed run, for instance without openpyxl installed, is reported with the script's own
    // error output.
    if (run.exit_code != 0) state.SkipWithError(run.stderr_data.c_str());
  }
}
BENCHMARK(BM_OpenpyxlLoadSave10000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string forty_field_template() {
  Profile& p = profile();
  std::string schema = "[";
  for (int f = 0; f < 40; ++f) {
    if (f) schema += ',';
    // Field 1 becomes {"name":"字段1","column":"A","type":"number"}. Names and types match those
    // params() gives for 40 fields, which keeps the two creation benchmarks comparable.
    schema += R"({"name":"字段)" + std::to_string(f) + R"(","column":"A","type":")" +
              (f % 3 == 1 ? "number" : "text") + R"("})";
  }
  schema += "]";
  mutations::UpsertTemplateParams row;
  row.workspace_id = p.workspace;
  row.name = "四十字段";
  row.schema_json = schema;
  row.visualization_html = std::string(100 * 1024, 'x');
  auto conn = p.db->lock();
  return mutations::upsert_extraction_template(*conn, row).id;
}

void BM_Instantiate40FieldTemplateWithChartPage(benchmark::State& state) {
  Profile& p = profile();
  // Static, so the template is stored once even when the library calls this function several times
  // to settle the iteration count.
  static const std::string id = forty_field_template();
  const tt::ProfileDir dir = [] { return profile().dir; };
  // Also kept across those calls, so the names go on from 实例0 without repeating.
  static int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tt::instantiate_data_table_template(
        dir, *p.db, {p.workspace, std::nullopt, id, "实例" + std::to_string(n++)}));
  }
}
BENCHMARK(BM_Instantiate40FieldTemplateWithChartPage)->Unit(benchmark::kMillisecond);

void BM_CreateDataTable40Fields(benchmark::State& state) {
  Profile& p = profile();
  static int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dt::create_table(p.dir, *p.db, p.params("直建" + std::to_string(n++), 40)));
  }
}
BENCHMARK(BM_CreateDataTable40Fields)->Unit(benchmark::kMillisecond);

void BM_CreateViewAndQuery10000Rows(benchmark::State& state) {
  WideTable& t = wide();
  Profile& p = profile();
  // The query below selects 字段0, which the field edit benchmark leaves renamed to 改名; without the
  // reset that column would be missing.
  t.reset();
  for (auto _ : state) {
    // Every iteration asks for "v", but the query uses the name that is returned.
    const std::string name = dt::create_table_view(
        p.dir, *p.db, p.workspace, t.id, "v",
        R"(SELECT "字段0", "字段1", "字段2" FROM current_data_table)", std::nullopt);
    benchmark::DoNotOptimize(dt::query_table_view(p.dir, *p.db, p.workspace, t.id, name));
  }
}
BENCHMARK(BM_CreateViewAndQuery10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
