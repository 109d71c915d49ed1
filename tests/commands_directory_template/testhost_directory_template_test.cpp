// Every directory template command through the real test host, as the interface reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/build_paths.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Returns the value of the first "key":"value" pair in text order, so callers must know which
// object comes first in a reply. Inside a nested JSON string the quotes are escaped, as in \"id\",
// and the pattern passes over them. The key goes into the regex as it is, so it must hold no
// special characters.
std::string first(const std::string& reply, const std::string& key) {
  std::smatch m;
  // The pattern itself contains a closing parenthesis followed by a quote, which would end a plain
  // raw string; the re delimiter prevents that. The + also means that an empty value does not
  // match.
  std::regex_search(reply, m, std::regex("\"" + key + R"re(":"([^"]+)")re"));
  // After a failed search this is an unmatched group, which converts to an empty string. Callers
  // that depend on an id therefore check it for emptiness.
  return m[1];
}

// The bytes of a Debian documentation file, as a JSON array of integers.
std::string debian_doc_bytes(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk. If the file cannot be opened, the loop below
  // ends at once and the result is "[]".
  std::ifstream in(tallow::testing::fixtures_dir() / "directory_templates" / "debian" / name,
                   std::ios::binary);
  std::string out = "[";
  // The stream buffer iterator does not skip whitespace, so newlines and blanks are kept. The cast
  // keeps bytes from 0x80 up positive: the bytes 41 C3 give [65,195]. The size is above 1 once a
  // number follows the bracket, which puts a comma before all numbers but the first.
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it)
    out += (out.size() > 1 ? "," : "") + std::to_string(static_cast<unsigned char>(*it));
  return out + "]";
}

// No profile is chosen here, so the replies show what the commands answer without one. The failing
// commands still answer ok:false with their own text.
TEST(TesthostDirectoryTemplateTest, CatalogueAnswersBeforeAProfile) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  // Whole replies are compared, and all rows run on one host in this order. No row saves anything,
  // so later rows still see an empty catalogue. The blank rename is refused for its name although
  // template t does not exist, which shows that the name is checked before the lookup.
  const struct {
    std::string command, args, reply;
  } cases[] = {
      {"list_directory_templates", "{}", R"({"ok":true,"value":[]})"},
      {"list_directory_templates_by_library", R"({"libraryId":"l"})", R"({"ok":true,"value":[]})"},
      {"get_directory_template", R"({"templateId":"t"})", R"({"ok":true,"value":null})"},
      {"delete_directory_template", R"({"templateId":"t"})",
       R"({"ok":false,"error":"目录模板 t 不存在"})"},
      {"rename_directory_template", R"({"templateId":"t","newName":"  "})",
       R"({"ok":false,"error":"目录模板名称不能为空"})"},
      {"rename_directory_template", R"({"templateId":"t","newName":"n"})",
       R"({"ok":false,"error":"目录模板 t 不存在"})"},
      // The template is looked up before the profile is asked for.
      {"instantiate_directory_template", R"({"params":{"templateId":"t","workspaceId":"w"}})",
       R"({"ok":false,"error":"目录模板 t 不存在"})"},
      {"save_directory_template",
       R"({"params":{"name":"n","sourceWorkspaceId":"w","sourceFolderResourceId":"f"}})",
       R"({"ok":false,"error":"源文件夹不存在或不是文件夹: Query returned no rows"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(host.invoke(c.command, c.args), c.reply) << c.command;
  EXPECT_EQ(host.stop(), 0);
}

// One long scenario on a single host: build a source tree, save it as a template, rename and
// instantiate that, try refused input, then delete. Later steps use ids and names made by earlier
// ones, so the order matters.
TEST(TesthostDirectoryTemplateTest, SaveListRenameInstantiateDelete) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  // Creates a folder and returns its id. The strings are spliced into the JSON without escaping,
  // so names must need none.
  const auto create = [&](const std::string& name, const std::string& parent) {
    // For a folder at the workspace's root the parentId key is left out altogether, not sent with
    // an empty value.
    const std::string parent_key = parent.empty() ? "" : R"(,"parentId":")" + parent + R"(")";
    return first(
        host.invoke("create_resource", R"({"params":{"workspaceId":")" + ws + R"(")" + parent_key +
                                           R"(,"name":")" + name + R"(","type":"folder"}})"),
        "id");
  };
  // The source tree is 项目, which holds the folder 合同 and the data table. 目标 sits beside it at the
  // root, so instantiating there does not clash with the original 项目.
  const std::string root = create("项目", "");
  const std::string sub = create("合同", root);
  const std::string target = create("目标", "");
  // The file goes into 合同, one level below the saved root, so the template must carry a nested
  // node.
  const std::string imported = host.invoke(
      "import_resources", R"({"params":{"workspaceId":")" + ws + R"(","parentId":")" + sub +
                              R"(","files":[{"fileName":"README.Debian","bytes":)" +
                              debian_doc_bytes("README.Debian") + "}]}}");
  // Kept for the refusals below, where this file is given as the source folder.
  const std::string readme = first(imported, "id");
  ASSERT_FALSE(readme.empty()) << imported;
  // This reply is searched for resource_id, not id as in the folder and import replies. The table
  // sits directly under 项目, beside the 合同 folder it is bound to next.
  const std::string table = first(
      host.invoke("create_data_table",
                  R"({"params":{"workspaceId":")" + ws + R"(","parentId":")" + root +
                      R"(","name":"账目","headers":["日期","金额"],"fieldComments":["","元"]}})"),
      "resource_id");
  ASSERT_FALSE(table.empty());
  ASSERT_THAT(host.invoke("create_folder_binding",
                          R"({"params":{"workspaceId":")" + ws + R"(","folderResourceId":")" + sub +
                              R"(","dataTableResourceId":")" + table + R"("}})"),
              HasSubstr(R"("ok":true)"));

  // Saving: the exact stored structure, metadata with all three keys.
  const std::string save_args = R"({"params":{"name":"模板","sourceWorkspaceId":")" + ws +
                                R"(","sourceFolderResourceId":")" + root +
                                R"(","metadataJson":"{\"icon\":\"i\"}"}})";
  // The escaped quotes in metadataJson make it a JSON string whose content is {"icon":"i"}. The
  // reply shows that icon merged with summary and tags, both null.
  const std::string saved = host.invoke("save_directory_template", save_args);
  const std::string id = first(saved, "id");
  std::smatch tpl;
  // structureJson is a string inside the reply, so its quotes are preceded by a backslash and the
  // pattern has to match that too. The first template_id belongs to README.Debian, because the 合同
  // folder and its content come before the data table.
  ASSERT_TRUE(
      std::regex_search(saved, tpl, std::regex(R"re(template_id\\":\\"([-0-9a-f]{36}))re")));
  // Copied out because this id is needed near the end, where its template row is deleted to make
  // an instantiation fail halfway.
  const std::string readme_tpl = tpl[1];
  // ECMAScript, for the back reference: the binding names the table's own template.
  ASSERT_TRUE(std::regex_match(
      saved,
      std::regex(
          R"re(\{"ok":true,"value":\{"id":"[-0-9a-f]{36}","libraryId":null,"name":"模板",)re"
          R"re("description":null,"sourceWorkspaceId":"[^"]+","sourceFolderResourceId":"[^"]+",)re"
          R"re("metadataJson":"\{\\"icon\\":\\"i\\"\}",)re"
          R"re("structureJson":"\{\\"rootName\\":\\"项目\\",\\"nodes\\":\[)re"
          R"re(\{\\"type\\":\\"folder\\",\\"name\\":\\"合同\\",\\"children\\":\[)re"
          R"re(\{\\"type\\":\\"file_template_ref\\",\\"name\\":\\"README.Debian\\",)re"
          R"re(\\"template_id\\":\\"[-0-9a-f]{36}\\",\\"template_name\\":\\"README.Debian\\"\}\]\},)re"
          R"re(\{\\"type\\":\\"data_table_template_ref\\",\\"name\\":\\"账目.xlsx\\",)re"
          R"re(\\"template_id\\":\\"([-0-9a-f]{36})\\",\\"template_name\\":\\"账目.xlsx\\"\},)re"
          R"re(\{\\"type\\":\\"folder_data_table_binding\\",\\"folder_rel_path\\":\\"合同\\",)re"
          R"re(\\"data_table_template_id\\":\\"\1\\",\\"data_table_template_name\\":\\"账目.xlsx\\"\}\],)re"
          R"re(\\"metadata\\":\{\\"summary\\":null,\\"tags\\":null,\\"icon\\":\\"i\\"\}\}",)re"
          R"re("createdAt":"[^"]+","updatedAt":"[^"]+"\}\})re")))
      << saved;
  // The data table template's columns: a comment only where the table has one.
  EXPECT_THAT(host.invoke("etl_list_templates_by_type",
                          R"({"workspaceId":")" + ws + R"(","templateType":"data_table"})"),
              HasSubstr(R"([{\"name\":\"日期\",\"column\":\"A\",\"type\":\"text\"},)"
                        R"({\"name\":\"金额\",\"column\":\"B\",\"type\":\"text\"}])"));
  // Saving again keeps the id and the creation time.
  const std::string again = host.invoke("save_directory_template", save_args);
  // The arguments are identical to the first save, so an unchanged id shows that the existing
  // template was reused and not joined by a second one with a new id.
  EXPECT_EQ(first(again, "id"), id);
  EXPECT_EQ(first(again, "createdAt"), first(saved, "createdAt"));

  const std::string listed = host.invoke("list_directory_templates");
  EXPECT_THAT(listed, StartsWith(R"({"ok":true,"value":[{"id":")" + id + R"(","libraryId":null,)"));
  // The saved template has a null libraryId, so a query for a library must not return it.
  EXPECT_EQ(host.invoke("list_directory_templates_by_library", R"({"libraryId":"x"})"),
            R"({"ok":true,"value":[]})");
  EXPECT_THAT(
      host.invoke("get_directory_template", R"({"templateId":")" + id + R"("})"),
      StartsWith(R"({"ok":true,"value":{"id":")" + id + R"(","libraryId":null,"name":"模板",)"));
  const std::string renamed = host.invoke(
      "rename_directory_template", R"({"templateId":")" + id + R"(","newName":" 模板二\u3000"})");
  EXPECT_THAT(renamed, HasSubstr(R"("libraryId":null,"name":"模板二","description":null,)"));
  EXPECT_EQ(first(renamed, "createdAt"), first(saved, "createdAt"));
  // 201 characters is the smallest count above the limit of 200. In UTF-8 it makes 603 bytes.
  std::string long_name;
  for (int i = 0; i < 201; ++i) long_name += "名";
  // The expected text ends its message with a parenthesis right before a quote, hence the x
  // delimiter.
  EXPECT_EQ(host.invoke("rename_directory_template",
                        R"({"templateId":")" + id + R"(","newName":")" + long_name + R"("})"),
            R"x({"ok":false,"error":"目录模板名称过长(>200 字符)"})x");

  // Instantiating: depth first, keys in byte order, the entry kinds of the reply.
  const std::string inst_args = R"({"params":{"templateId":")" + id + R"(","workspaceId":")" + ws +
                                R"(","parentId":")" + target + R"("}})";
  // Without a newName the root folder takes the template's rootName, 项目. A later row sends the
  // same arguments again and expects a name clash.
  const std::string made = host.invoke("instantiate_directory_template", inst_args);
  // The whole reply must match. The root folder is not among createdResources but named apart in
  // rootFolderId, and the new table has row_count 0.
  EXPECT_THAT(
      made,
      MatchesRegex(
          R"re(\{"ok":true,"value":\{"createdResources":\[)re"
          R"re(\{"id":"[-0-9a-f]{36}","name":"合同","type":"folder"\},)re"
          R"re(\{"id":"[-0-9a-f]{36}","name":"README.Debian","sourceTemplateId":"[-0-9a-f]{36}","type":"file_template"\},)re"
          R"re(\{"name":"账目.xlsx","result":\{"data_table":\{"file_path":"[^"]+","resource_id":"[-0-9a-f]{36}",)re"
          R"re("row_count":0,"table_name":"[^"]+"\},"html":null,"template":\{"id":"[-0-9a-f]{36}","name":"账目.xlsx"\}\},)re"
          R"re("sourceTemplateId":"[-0-9a-f]{36}","type":"data_table_template"\},)re"
          R"re(\{"dataTableTemplateId":"[-0-9a-f]{36}","folderRelPath":"合同","type":"folder_data_table_binding"\}\],)re"
          R"re("rootFolderId":"[-0-9a-f]{36}","rootFolderName":"项目"\}\})re"))
      << made;
  // The first "id" in the reply is that of the new 合同, since the folder is the first entry. The
  // key rootFolderId does not match the quoted "id".
  const std::string new_sub = first(made, "id");
  // The binding of the new folder leads to a table named after the folder, 合同_data.xlsx, not after
  // the template's 账目.xlsx.
  EXPECT_THAT(host.invoke("check_folder_bindings", R"({"folderResourceId":")" + new_sub + R"("})"),
              HasSubstr(R"("dataTableName":"合同_data.xlsx")"));

  // Bad input, each answered with its text and nothing made.
  const std::string children_args =
      R"({"workspaceId":")" + ws + R"(","parentId":")" + target + R"("})";
  // Taken after the successful instantiation, so it already contains 项目. It is compared again
  // after the refusals and after the run that fails halfway.
  const std::string before = host.invoke("list_resource_children", children_args);
  const std::string templates_before = host.invoke("list_directory_templates");
  // A template's name follows the resource name rule, on every path that names one.
  const std::string separators =
      R"({"ok":false,"error":"validation: name must not contain '/', '\\' or control characters"})";
  const std::string dots = R"({"ok":false,"error":"validation: name must not be '.' or '..'"})";
  const std::string too_long = R"x({"ok":false,"error":"目录模板名称过长(>200 字符)"})x";
  const auto save_named = [&](const std::string& name) {
    return R"({"params":{"name":")" + name + R"(","sourceWorkspaceId":")" + ws +
           R"(","sourceFolderResourceId":")" + root + R"("}})";
  };
  const auto rename_to = [&](const std::string& name) {
    return R"({"templateId":")" + id + R"(","newName":")" + name + R"("})";
  };
  // Far above the limit, where the earlier rename was just one character past it.
  std::string very_long;
  for (int i = 0; i < 5000; ++i) very_long += "x";
  // The rows cover names refused by save, rename and instantiate, a source that is a file, and a
  // missing field. Sending inst_args again fails because 目标 already holds 项目. Errors from making
  // the root folder carry the prefix 创建根文件夹失败, while a missing workspaceId is refused when the
  // arguments are decoded.
  const struct {
    std::string command, args, reply;
  } refused[] = {
      {"save_directory_template", save_named("../../x"), separators},
      {"save_directory_template", save_named(R"(a\u0000b)"), separators},
      {"save_directory_template", save_named(R"(a\\b)"), separators},
      {"save_directory_template", save_named(".."), dots},
      {"save_directory_template", save_named(very_long), too_long},
      {"save_directory_template", save_named(R"( \t )"),
       R"({"ok":false,"error":"目录模板名称不能为空"})"},
      {"rename_directory_template", rename_to("../../x"), separators},
      {"rename_directory_template", rename_to(R"(a\u0000b)"), separators},
      {"rename_directory_template", rename_to("."), dots},
      {"rename_directory_template", rename_to(very_long), too_long},
      {"instantiate_directory_template",
       R"({"params":{"templateId":")" + id + R"(","workspaceId":")" + ws + R"(","parentId":")" +
           target + R"(","newName":"../../x"}})",
       R"({"ok":false,"error":"创建根文件夹失败: validation: name must not contain '/', '\\' or control characters"})"},
      {"instantiate_directory_template", inst_args,
       R"({"ok":false,"error":"创建根文件夹失败: validation: '项目' already exists in this folder"})"},
      {"instantiate_directory_template",
       R"({"params":{"templateId":")" + id + R"(","workspaceId":")" + ws + R"(","parentId":")" +
           target + R"(","newName":""}})",
       R"({"ok":false,"error":"创建根文件夹失败: validation: name must not be empty"})"},
      {"save_directory_template",
       R"({"params":{"name":"n","sourceWorkspaceId":")" + ws + R"(","sourceFolderResourceId":")" +
           readme + R"("}})",
       R"({"ok":false,"error":"源文件夹不存在或不是文件夹: Query returned no rows"})"},
      {"rename_directory_template", R"({"templateId":")" + id + R"(","newName":"  "})",
       R"({"ok":false,"error":"目录模板名称不能为空"})"},
      {"instantiate_directory_template", R"({"params":{"templateId":")" + id + R"("}})",
       R"({"ok":false,"error":"invalid args `params` for command `instantiate_directory_template`: )"
       R"(missing field `workspaceId`"})"},
  };
  // The arguments are printed on failure because the command names repeat between rows.
  for (const auto& c : refused) EXPECT_EQ(host.invoke(c.command, c.args), c.reply) << c.args;
  // Comparing the whole list shows that no refused save added a template and no refused rename
  // altered the existing one.
  EXPECT_EQ(host.invoke("list_directory_templates"), templates_before);
  // A file template row deleted after the save: the walk stops and what it made is removed.
  ASSERT_THAT(host.invoke("etl_delete_template", R"({"templateId":")" + readme_tpl + R"("})"),
              HasSubstr(R"("ok":true)"));
  // The new name 再来 avoids the clash with 项目, so the run gets past the root folder and 合同 before
  // it reaches the deleted README template.
  EXPECT_EQ(host.invoke("instantiate_directory_template",
                        R"({"params":{"templateId":")" + id + R"(","workspaceId":")" + ws +
                            R"(","parentId":")" + target + R"(","newName":"再来"}})"),
            R"({"ok":false,"error":"模板 )" + readme_tpl + R"( 不存在"})");
  // Equality with the earlier listing shows that the partly built 再来 is gone and that the first 项目
  // is still there.
  EXPECT_EQ(host.invoke("list_resource_children", children_args), before);

  EXPECT_EQ(host.invoke("delete_directory_template", R"({"templateId":")" + id + R"("})"),
            R"({"ok":true,"value":")" + id + R"("})");
  // Asking for a template that is gone succeeds with null, while deleting it a second time is an
  // error.
  EXPECT_EQ(host.invoke("get_directory_template", R"({"templateId":")" + id + R"("})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("delete_directory_template", R"({"templateId":")" + id + R"("})"),
            R"({"ok":false,"error":"目录模板 )" + id + R"( 不存在"})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
