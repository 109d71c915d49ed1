/*
 * Checks how workspace and resource ids and file names become paths below a profile, and which ids
 * and relative paths count as safe. The builders replace unsuitable characters and throw on empty
 * ids, whereas the two predicates only judge the text and change nothing. All of it works on path
 * text; no file is created.
 */
#include "data_root/workspace_layout.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace tallow::data_root {
namespace {

// Ids are rewritten more strictly than file names. In an id each dot, separator or non-ASCII
// character becomes one underscore, so `报表/1` gives `___1` and `../` gives `___`. A file name
// keeps its letters, spaces and inner dots: `a/../../b` becomes `a_.._.._b`, harmless once the
// separators are gone, and a bare `..` becomes `_`.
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
  // An empty id would drop a level from the path, so it is refused instead of replaced.
  EXPECT_THROW(build_resource_blob_path(profile, "", "r", "a"), Error);
  EXPECT_THROW(build_resource_blob_path(profile, "w", "", "a"), Error);
  EXPECT_THROW(build_workspace_dir(profile, ""), Error);
  EXPECT_THROW(resource_blob_relative_path("", "a"), Error);

  // The folder, the relative text and the root folder agree with the whole path.
  EXPECT_EQ(build_resource_blob_dir(profile, "w", "a/b").string(),
            "/data/profiles/user-1/workspaces/w/.velko/blobs/a_b");
  EXPECT_EQ(resource_blob_relative_path("9c1d", "a:b.pdf"), ".velko/blobs/9c1d/a_b.pdf");
  EXPECT_EQ(build_workspace_dir(profile, "../x").string(), "/data/profiles/user-1/workspaces/___x");
}

TEST(WorkspaceLayoutTest, SafePathIds) {
  for (const char* ok : {"workspace-1", "node seven", "报表", "a.b", "..."})
    EXPECT_TRUE(is_safe_path_id(ok)) << ok;
  // Refused are the empty text, the two special folder names, separators, the colon and control
  // characters, DEL included. Three dots are an ordinary name and pass above.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "tab\there", "del\x7f"}) {
    EXPECT_FALSE(is_safe_path_id(bad)) << bad;
  }
}

// Each part between slashes has to be acceptable. That also rules out a leading, doubled or
// trailing slash, since each of them leaves an empty part.
TEST(WorkspaceLayoutTest, SafeRelativePaths) {
  for (const char* ok : {".velko/workspace.json", ".velko/manifests/resources/x.json", "a", "..."})
    EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
  for (const char* bad :
       {"", "/etc/passwd", "a//b", "a/", "../x", "a/./b", "a/..", "a\\b", "a/\nb"}) {
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  }
}

}  // namespace
}  // namespace tallow::data_root
