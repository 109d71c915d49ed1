#include "data_root/workspace_layout.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace tallow::data_root {
namespace {

TEST(WorkspaceLayoutTest, BlobPathKeepsEveryPartInsideItsFolder) {
  const std::filesystem::path profile = "/data/profiles/user-1";
  struct Case {
    const char* workspace;
    const char* resource;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"workspace-3f2a", "9c1d", "合同:终稿?.docx",
       "/data/profiles/user-1/workspaces/workspace-3f2a/.velko/blobs/9c1d/合同_终稿_.docx"},
      {"w", "a/b\\c", "report.pdf",
       "/data/profiles/user-1/workspaces/w/.velko/blobs/a_b_c/report.pdf"},
      {"..", "../", " x. ", "/data/profiles/user-1/workspaces/__/.velko/blobs/___/ x. "},
      {"报表/1", "r", "..", "/data/profiles/user-1/workspaces/___1/.velko/blobs/r/_"},
      {"w", "r", "a/../../b", "/data/profiles/user-1/workspaces/w/.velko/blobs/r/a_.._.._b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_resource_blob_path(profile, c.workspace, c.resource, c.name).string(),
              c.expected)
        << c.resource;
  }
  EXPECT_THROW(build_resource_blob_path(profile, "", "r", "a"), Error);
  EXPECT_THROW(build_resource_blob_path(profile, "w", "", "a"), Error);
}

TEST(WorkspaceLayoutTest, SafePathIds) {
  for (const char* ok : {"workspace-1", "node seven", "报表", "a.b", "..."})
    EXPECT_TRUE(is_safe_path_id(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "tab\there", "del\x7f"}) {
    EXPECT_FALSE(is_safe_path_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace tallow::data_root
