/*
 * Fixes the JSON form of the records that queries return, along with the two helpers that work out
 * a node's extension and its displayed size. Most tests build a record by hand and compare its
 * complete text, so a renamed key, a changed key order or a different treatment of missing values
 * shows up at once. Missing values follow no single rule: some keys are left out and others are
 * written as null, and the tests pin down which. The last test takes the other direction and sends
 * filled and empty records through writing and reading.
 */
#include "queries/resource_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/unicode.h"
#include "json/reader.h"
#include "queries/etl_records.h"
#include "queries/filter_records.h"
#include "queries/stats_records.h"
#include "support/record_testing.h"

namespace tallow::queries {
namespace {

// A node with just the four values that are written in every case. Its optional fields stay unset,
// so the expected texts in this file can contain the same short form wherever such a node is
// nested.
ResourceNode file_node(std::string id, std::string name) {
  ResourceNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.type = "file";
  n.updated_at = "2024-05-01T00:00:00Z";
  return n;
}

TEST(ResourceNodeTest, NoneKeysAreLeftOut) {
  ResourceNode n = file_node("r1", "a.txt");
  // What counts is whether the field has a value, not whether that value is zero.
  n.child_count = 0;  // still written, with no `children` key
  EXPECT_EQ(
      json::to_text(n),
      R"({"id":"r1","name":"a.txt","type":"file","updatedAt":"2024-05-01T00:00:00Z","childCount":0})");
}

// Sets every optional field to check the order of the keys. The nested child leaves its own unset,
// which shows that keys are dropped at each level separately.
TEST(ResourceNodeTest, EveryKeyInDeclarationOrder) {
  ResourceNode child = file_node("c1", "b.pdf");
  ResourceNode n;
  n.id = "f1";
  n.name = "Docs";
  n.type = "folder";
  n.resource_kind = "folder";
  n.icon = "folder";
  n.mime_type = "inode/directory";
  n.extension = "x";
  n.updated_at = "t";
  n.size = "2 KB";
  n.raw_size_bytes = 1536;
  n.tags = std::vector<std::string>{"a", "\"q\""};
  n.rel_path = "Docs";
  n.has_children = true;
  n.child_count = 1;
  n.ai_state = "idle";
  n.security_state = "normal";
  n.description = "d\n";
  n.children = std::vector<ResourceNode>{child};
  n.deleted_at = "t2";
  n.previous_lifecycle = "active";
  n.is_data_table = true;
  FileMetadataRecord meta;
  // The keys are given as Model, Make and come out as Make, Model: objects held as free JSON are
  // written in sorted order, unlike the record's own keys.
  meta.exif = json::parse(R"({"Model":"X","Make":"Y"})");
  // The metadata record writes its missing values as null, where the node around it leaves the key
  // out. An empty text is a value and stays "".
  meta.extracted_at = "";
  n.file_metadata = meta;
  EXPECT_EQ(
      json::to_text(n),
      R"({"id":"f1","name":"Docs","type":"folder","resourceKind":"folder","icon":"folder",)"
      R"("mimeType":"inode/directory","extension":"x","updatedAt":"t","size":"2 KB","rawSizeBytes":1536,)"
      R"("tags":["a","\"q\""],"relPath":"Docs","hasChildren":true,"childCount":1,"aiState":"idle",)"
      R"("securityState":"normal","description":"d\n",)"
      R"("children":[{"id":"c1","name":"b.pdf","type":"file","updatedAt":"2024-05-01T00:00:00Z"}],)"
      R"("deletedAt":"t2","previousLifecycle":"active","isDataTable":true,)"
      R"("fileMetadata":{"exif":{"Make":"Y","Model":"X"},"pdf":null,"office":null,"media":null,)"
      R"("fileHash":null,"extractedAt":""}})");
}

// Cased names and the extension the node shows: the full lower case of the text after the last
// full stop.
const std::pair<std::string_view, std::optional<std::string_view>> kExtensionCases[] = {
    {"Report.PDF", "pdf"},
    {"a.b.DocX", "docx"},
    {".profile", "profile"},
    {"README", std::nullopt},
    {"name.", std::nullopt},
    {"报告.Xlsx", "xlsx"},
    {"Über.ÄPFEL", "äpfel"},
    {"x.ẞ", "ß"},
    {"ΟΔΟΣ.ΟΔΟΣ", "οδος"},  // final sigma at the end of the extension
    {"x.ΣΑ", "σα"},
    {"KAPI.İNİ", "i̇ni̇"},  // dotted I keeps its dot as a combining mark
    {"x.I", "i"},
    {"报告.文档", "文档"},
    {"x.ǅ", "ǆ"},
};

// Runs the table above. The sigma cases depend on position: at the end of a word the small letter
// is the final form, before another letter it is the ordinary one, so the text cannot be lowered
// one character at a time.
TEST(ResourceNodeTest, Extension) {
  for (const auto& [name, extension] : kExtensionCases) {
    EXPECT_EQ(node_extension(name), extension) << name;
    // Every lower-casing path agrees with the shared one.
    if (extension) {
      // Where there is an extension there is a full stop, so rfind finds one here. Names without
      // an extension are skipped by the condition.
      EXPECT_EQ(*extension, base::to_lower(name.substr(name.rfind('.') + 1))) << name;
    }
  }
}

// The unit is chosen from the byte count before rounding. 1536 / 1024 = 1.5 is shown as "2 KB",
// and 1048575 bytes, one short of a megabyte, rounds to "1024 KB" and does not move on to MB.
// Megabytes keep one decimal, even when it is 0.
TEST(ResourceNodeTest, DisplaySize) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},      {1536, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {10485760, "10.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_display_size(bytes), text) << bytes;
}

// A false `locked` is left out, as is a missing description, but an empty description is written.
// `children` appears even when the list is empty.
TEST(WorkspaceRecordTest, LockedOnlyWhenTrue) {
  WorkspaceRecord w{.id = "workspace-1",
                    .name = "W",
                    .type = "personal",
                    .icon = "folder",
                    .description = std::nullopt,
                    .locked = false,
                    .children = {}};
  EXPECT_EQ(json::to_text(w),
            R"({"id":"workspace-1","name":"W","type":"personal","icon":"folder","children":[]})");
  w.locked = true;
  w.description = "";
  w.children.push_back(file_node("r1", "a"));
  EXPECT_EQ(
      json::to_text(w),
      R"({"id":"workspace-1","name":"W","type":"personal","icon":"folder","description":"","locked":true,)"
      R"("children":[{"id":"r1","name":"a","type":"file","updatedAt":"2024-05-01T00:00:00Z"}]})");

  // The same rules hold for a library, which has no `type` key.
  TemplateLibraryRecord lib{.id = "library-1",
                            .name = "L",
                            .icon = "template_library",
                            .description = std::nullopt,
                            .locked = true,
                            .children = {}};
  EXPECT_EQ(
      json::to_text(lib),
      R"({"id":"library-1","name":"L","icon":"template_library","locked":true,"children":[]})");
}

TEST(PagedItemsTest, WrittenForm) {
  // Unlike a node's missing keys, a missing next cursor is written as null. The total is
  // independent of the items held: one item here, with a total of 7.
  PagedItems<ResourceNode> page{
      .items = {file_node("r1", "a")}, .next_cursor = std::nullopt, .total = 7};
  EXPECT_EQ(
      json::to_text(page),
      R"({"items":[{"id":"r1","name":"a","type":"file","updatedAt":"2024-05-01T00:00:00Z"}],"nextCursor":null,"total":7})");

  // JSON has no infinity, so this score is written as null. A finite score, as further down, keeps
  // its number.
  ResourceSearchHit hit{.node = file_node("r1", "a"),
                        .ancestors = {"f1", "f2"},
                        .score = std::numeric_limits<double>::infinity(),
                        .summary = "s"};
  // Holds a copy of `hit`, so the later changes to `hit` do not reach this page.
  PagedItems<ResourceSearchHit> hits{.items = {hit}, .next_cursor = "c", .total = 1};
  EXPECT_EQ(
      json::to_text(hits),
      R"({"items":[{"node":{"id":"r1","name":"a","type":"file","updatedAt":"2024-05-01T00:00:00Z"},)"
      R"("ancestors":["f1","f2"],"score":null,"summary":"s"}],"nextCursor":"c","total":1})");
  hit.score = -1.5;
  hit.summary.reset();
  EXPECT_EQ(
      json::to_text(hit),
      R"({"node":{"id":"r1","name":"a","type":"file","updatedAt":"2024-05-01T00:00:00Z"},"ancestors":["f1","f2"],"score":-1.5})");
}

// `fieldsJson` is a text that happens to contain JSON. It is written as a string with its quotes
// escaped, not as a nested object, and a reader has to parse it a second time.
TEST(EtlExtractionRecordTest, WrittenForm) {
  EtlExtractionRecord r{.id = "e1",
                        .resource_id = "r1",
                        .template_id = "t1",
                        .workspace_id = "w1",
                        .fields_json = R"({"a":1})",
                        .source = "extracted",
                        .confidence = std::nullopt,
                        .model_id = std::nullopt,
                        .extracted_at = "t"};
  EXPECT_EQ(
      json::to_text(r),
      R"({"id":"e1","resourceId":"r1","templateId":"t1","workspaceId":"w1","fieldsJson":"{\"a\":1}",)"
      R"("source":"extracted","extractedAt":"t"})");
  // A whole number keeps its decimal point in the text: 1.0, not 1.
  r.confidence = 1.0;
  r.model_id = "m";
  EXPECT_EQ(
      json::to_text(r),
      R"({"id":"e1","resourceId":"r1","templateId":"t1","workspaceId":"w1","fieldsJson":"{\"a\":1}",)"
      R"("source":"extracted","confidence":1.0,"modelId":"m","extractedAt":"t"})");
}

TEST(QueriesRecordsTest, EveryRecordReadsBackFromItsWrittenForm) {
  // A nested tree with values that are easily lost on the way: an empty tag list, which differs
  // from no list, a negative size and a flag set on one child only.
  ResourceNode tree = file_node("f1", "Docs");
  tree.type = "folder";
  tree.child_count = 2;
  tree.tags = std::vector<std::string>{};
  tree.children = std::vector<ResourceNode>{file_node("c1", "a.pdf"), file_node("c2", "b")};
  (*tree.children)[0].is_data_table = true;
  (*tree.children)[0].raw_size_bytes = -1;
  // The four metadata fields can hold different kinds of JSON: here an object with nested values,
  // null, a text and a number.
  FileMetadataRecord meta{.exif = json::parse(R"({"b":[1,2.5,null],"a":{"x":true}})"),
                          .pdf = nullptr,
                          .office = "text",
                          .media = 3,
                          .file_hash = "ab",
                          .extracted_at = "t"};
  tree.file_metadata = meta;

  FilterRequest req;
  req.workspace_id = "w";
  req.template_ = FilterTemplate::Similar;
  req.parties = std::vector<std::string>{};
  req.amount_min = -0.5;
  // The lowest 64-bit integer would not survive a detour through a double limited to smaller exact
  // values, so it checks that integers are read as integers.
  req.limit = std::numeric_limits<std::int64_t>::min();
  FilterHit hit;
  hit.resource_id = "r";
  // This and the other fractions used here, such as 0.125 and 0.5, are exact in binary, so reading
  // them back involves no rounding.
  hit.importance = 0.25f;
  hit.subjects = std::vector<std::string>{"s"};

  // One list for each record type; `{}` adds a record with default values. The filled ones are
  // given by position, so the values must follow the order in which the fields are declared. The
  // scores are finite, since an infinite one is written as null and could not come back.
  testing::expect_round_trips(
      std::vector<ResourceNode>{file_node("r", ""), tree},
      std::vector<FileMetadataRecord>{meta, FileMetadataRecord{}},
      std::vector<WorkspaceRecord>{{"w", "n", "shared", "i", "d", true, {tree}}, {}},
      std::vector<TemplateLibraryRecord>{{"l", "n", "i", std::nullopt, false, {tree}}},
      std::vector<ResourceSearchHit>{{tree, {"a"}, 0.125, "s"}, {}},
      std::vector<PagedItems<ResourceNode>>{{{tree}, "c", 1}, {}},
      std::vector<PagedItems<ResourceSearchHit>>{
          {{{tree, {}, 2.0, std::nullopt}}, std::nullopt, 9}},
      std::vector<FilterRequest>{req, FilterRequest{}}, std::vector<FilterHit>{hit, FilterHit{}},
      std::vector<FilterResultPage>{{{hit}, 1, "n", true, "r"}, {}},
      std::vector<ResourceStatsFilter>{{"file", std::nullopt, "pdf", "a/", "t1", "t2"}, {}},
      std::vector<ResourceStatsGroup>{{"2024-05", 3, 10}},
      std::vector<ResourceStatsReply>{{1, 2, {{"k", 1, 2}}, "month"}, {}},
      std::vector<EtlExtractionRecord>{{"e", "r", "t", "w", "{}", "generated", 0.5, "m", "t"}, {}});
}

}  // namespace
}  // namespace tallow::queries
