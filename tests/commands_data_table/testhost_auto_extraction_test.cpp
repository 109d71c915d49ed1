// Folder bindings and the auto-extraction queue through the test host's HTTP bridge, as the
// interface reaches them: files imported, moved and copied into a bound folder are queued by the
// outbox on its own connection, and the worker's road from claim to success; and the rows a file
// put into a table when the mirror passed over rows of the sheet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/testhost_client.h"

namespace {

using tallow::testing::occurrences;
using tallow::testing::Testhost;
using tallow::testing::TesthostOptions;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Sends JSON commands to a test host and follows their effects: tasks queued for files, claims
// under a lease, confirmation requests and committed rows. This helper pulls the first non-empty
// string value of a key out of a reply, and the ids it finds feed the next command. Workspace
// prepares the profile, workspace, folder and table that a test starts from. Queueing runs apart
// from the command that causes it, so tests that need a task first wait for a completion line on
// stderr. A worker claims, works under its own id, then reports success.
std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  // The quote before the key keeps id from matching inside attemptId. The value needs at least one
  // character, so null and empty strings are passed over and the search goes on to a later
  // occurrence.
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  // Without a match the group is empty and so is the result, which is why callers assert on ids
  // that matter.
  return m[1];
}

// Keeps a reference to the host, which must therefore be declared first and outlive it.
struct Workspace {
  Testhost& host;
  std::string ws, dir, table;

  // The profile is switched before anything is created, and the workspace comes before the folder
  // and the table, which need its id. The check is non-fatal because googletest's ASSERT macros
  // cannot be used in a constructor.
  explicit Workspace(Testhost& h) : host(h) {
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    dir = first(host.invoke("create_resource", R"({"params":{"workspaceId":")" + ws +
                                                   R"(","name":"收件","type":"folder"}})"),
                "id");
    // This command answers with resource_id, where the others here answer with id.
    table = first(host.invoke("create_data_table",
                              R"({"params":{"workspaceId":")" + ws +
                                  R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})"),
                  "resource_id");
  }
  // Sends no parentId, so the folder lies at the workspace root and outside the bound folder.
  std::string folder(const std::string& name) {
    return first(host.invoke("create_resource", R"({"params":{"workspaceId":")" + ws +
                                                    R"(","name":")" + name +
                                                    R"(","type":"folder"}})"),
                 "id");
  }
  // An empty parent leaves parentId out of the request altogether. The file's content is a single
  // byte, as only its arrival matters.
  std::string import(const std::string& name, const std::string& parent) {
    const std::string parent_key = parent.empty() ? "" : R"(,"parentId":")" + parent + R"(")";
    return first(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws + R"(")" +
                                                     parent_key + R"(,"files":[{"fileName":")" +
                                                     name + R"(","bytes":[37]}]}})"),
                 "id");
  }
};

TEST(TesthostAutoExtractionTest, FilesArrivingInABoundFolderAreQueuedAndWorked) {
  // The captured stderr is what wait_stderr searches; the queue's progress is followed through it.
  Testhost host(TesthostOptions{.capture_stderr = true});
  Workspace w(host);
  const std::string binding = host.invoke(
      "create_folder_binding", R"({"params":{"workspaceId":")" + w.ws + R"(","folderResourceId":")" +
                                   w.dir + R"(","dataTableResourceId":")" + w.table + R"("}})");
  // The id and the fields between the named ones vary from run to run, so they are matched by
  // pattern. The table is shown under its file name, with .xlsx.
  ASSERT_THAT(binding, MatchesRegex(R"re(\{"ok":true,"value":\{"id":"bind_[^"]+_[0-9a-f]+",.*"binding_config":null,"enabled":true,.*"folderName":"收件","dataTableName":"账目.xlsx"\}\})re"));
  // The folder and table ids are swapped: both exist, so it is their types that are refused.
  EXPECT_EQ(host.invoke("create_folder_binding",
                        R"({"params":{"workspaceId":")" + w.ws + R"(","folderResourceId":")" +
                            w.table + R"(","dataTableResourceId":")" + w.dir + R"("}})"),
            R"({"ok":false,"error":"文件夹或数据表不存在、类型不正确，或已位于回收站"})");
  EXPECT_THAT(host.invoke("check_folder_bindings", R"({"folderResourceId":")" + w.dir + R"("})"),
              HasSubstr(first(binding, "id")));

  // An import into the folder, a move of a folder of two files into it and a deep copy of a
  // folder of three: each road writes its own completion line.
  w.import("a.pdf", w.dir);
  // One root holding one file, which matched the binding and gave one new task.
  ASSERT_TRUE(host.wait_stderr("roots=1 files=1 matched=1 inserted=1 elapsed_ms="))
      << host.stderr_text();
  const std::string two = w.folder("两个");
  for (const char* name : {"b1.pdf", "b2.pdf"}) w.import(name, two);
  // The imports' own events must be done before the move: one processed after it would find
  // its file below the bound folder already and queue it itself, leaving the move nothing new.
  constexpr const char* kOutsideImport = "roots=1 files=1 matched=0 inserted=0 elapsed_ms=";
  // Waits for two such lines, one for each import into the unbound folder.
  ASSERT_TRUE(host.wait_stderr(kOutsideImport, 2)) << host.stderr_text();
  EXPECT_THAT(host.invoke("move_resource", R"({"params":{"resourceId":")" + two +
                                               R"(","targetWorkspaceId":")" + w.ws +
                                               R"(","targetParentId":")" + w.dir + R"("}})"),
              HasSubstr(R"("ok":true)"));
  // The moved folder is the single root, and the two files found below it are both queued.
  ASSERT_TRUE(host.wait_stderr("roots=1 files=2 matched=2 inserted=2 elapsed_ms="))
      << host.stderr_text();
  const std::string three = w.folder("三个");
  for (const char* name : {"c1.pdf", "c2.pdf", "c3.pdf"}) w.import(name, three);
  // No wait is needed before the copy, unlike before the move: the originals stay outside the
  // bound folder, so their own events match nothing whenever they are processed.
  EXPECT_THAT(host.invoke("deep_copy_resource", R"({"params":{"resourceId":")" + three +
                                                    R"(","targetWorkspaceId":")" + w.ws +
                                                    R"(","targetParentId":")" + w.dir + R"("}})"),
              HasSubstr(R"("ok":true)"));
  ASSERT_TRUE(host.wait_stderr("roots=1 files=3 matched=3 inserted=3 elapsed_ms="))
      << host.stderr_text();
  // Every event done, so none is still pending for the recovery below to pick up.
  ASSERT_TRUE(host.wait_stderr(kOutsideImport, 5)) << host.stderr_text();
  EXPECT_THAT(host.stderr_text(), HasSubstr("[auto-extraction] enqueue completed event_id="));
  const std::string tasks_args = R"({"params":{"dataTableResourceId":")" + w.table + R"("}})";
  const std::string listed = host.invoke("list_data_table_auto_extraction_tasks", tasks_args);
  // Six tasks: one from the import, two from the move and three from the copy.
  EXPECT_EQ(occurrences(listed, R"("status":"queued")"), 6u) << listed;
  EXPECT_EQ(host.invoke("recover_data_table_auto_extraction_enqueue_outbox"),
            R"({"ok":true,"value":0})");
  // Queueing the whole folder again adds nothing, since its six files already have tasks for this
  // table.
  EXPECT_EQ(host.invoke("enqueue_data_table_auto_extraction_tasks",
                        R"({"params":{"workspaceId":")" + w.ws + R"(","rootResourceIds":[")" +
                            w.dir + R"("]}})"),
            R"({"ok":true,"value":0})");

  // The worker's road.
  const std::string claimed = host.invoke("claim_next_data_table_auto_extraction_task",
                                          R"({"params":{"workerId":" w1 ","leaseSeconds":60}})");
  // The blanks around the worker's name are trimmed, so the owner is w1 and later calls must use
  // that form. The claim itself counts as the first attempt.
  ASSERT_THAT(claimed, HasSubstr(R"("status":"running","stage":"acquiring_content","progress":0,"attemptCount":1,"maxAttempts":3,"leaseOwner":"w1")"));
  const std::string task = first(claimed, "id");
  // A fragment without braces, to be spliced into the params of the calls made as w1.
  const std::string id_w1 = R"("id":")" + task + R"(","workerId":"w1")";
  EXPECT_EQ(host.invoke("renew_data_table_auto_extraction_task_lease", R"({"params":{)" + id_w1 + "}}"),
            R"({"ok":true,"value":true})");
  // A worker cannot put its task back in the queue through an update; the status is refused even
  // from the lease's owner.
  EXPECT_EQ(host.invoke("update_data_table_auto_extraction_task",
                        R"({"params":{)" + id_w1 + R"(,"status":"queued"}})"),
            R"({"ok":false,"error":"invalid auto extraction task status"})");
  // No change is asked for, yet the call fails: the lease is checked against the worker's name
  // first of all the caller would learn.
  EXPECT_EQ(host.invoke("update_data_table_auto_extraction_task",
                        R"({"params":{"id":")" + task + R"(","workerId":"w2"}})"),
            R"({"ok":false,"error":"auto extraction task lease was lost or task was cancelled"})");
  // A name of blanks is empty after trimming and is refused as missing.
  EXPECT_EQ(host.invoke("claim_next_data_table_auto_extraction_task", R"({"params":{"workerId":"  "}})"),
            R"({"ok":false,"error":"worker_id is required"})");
  EXPECT_EQ(host.invoke("record_data_table_auto_extraction_task_usage",
                        R"({"params":{"taskId":")" + task +
                            R"(","attemptCount":1,"phase":" ","workerId":"w1"}})"),
            R"({"ok":false,"error":"usage phase is required"})");
  // A repeated key is an error; neither the first nor the last value silently wins.
  EXPECT_THAT(host.invoke("record_data_table_auto_extraction_task_usage",
                          R"({"params":{"taskId":")" + task +
                              R"(","attemptCount":1,"phase":"p","phase":"q","workerId":"w1"}})"),
              HasSubstr("duplicate field `phase`"));
  EXPECT_THAT(host.invoke("record_data_table_auto_extraction_task_usage",
                          R"({"params":{"taskId":")" + task + R"(","attemptCount":1,"phase":"p"}})"),
              HasSubstr("missing field `workerId`"));
  // Token counts are optional: promptTokens alone is enough, and the next call sends none and is
  // refused only for its worker.
  EXPECT_EQ(host.invoke("record_data_table_auto_extraction_task_usage",
                        R"({"params":{"taskId":")" + task +
                            R"(","attemptCount":1,"phase":"route","promptTokens":12,"workerId":"w1"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("record_data_table_auto_extraction_task_usage",
                        R"({"params":{"taskId":")" + task +
                            R"(","attemptCount":1,"phase":"route","workerId":"w2"}})"),
            R"({"ok":false,"error":"auto extraction task lease was lost or task was cancelled"})");
  // Only the status is sent; the stage and the progress of 100 follow from it.
  EXPECT_THAT(host.invoke("update_data_table_auto_extraction_task",
                          R"({"params":{)" + id_w1 + R"(,"status":"succeeded"}})"),
              HasSubstr(R"("status":"succeeded","stage":"succeeded","progress":100,)"));
  // Six tasks less the one that succeeded, which no longer counts as active.
  EXPECT_EQ(host.invoke("get_data_table_auto_extraction_task_summary",
                        R"({"dataTableResourceId":")" + w.table + R"("})"),
            R"({"ok":true,"value":{"queued":5,"running":0,"failed":0,"totalActive":5}})");
  // Success has already ended the lease, so there is nothing to release: the answer is false, not
  // an error.
  EXPECT_EQ(host.invoke("release_data_table_auto_extraction_task_lease", R"({"params":{)" + id_w1 + "}}"),
            R"({"ok":true,"value":false})");
  EXPECT_EQ(host.invoke("requeue_data_table_auto_extraction_task", R"({"params":{"taskId":"nope"}})"),
            R"({"ok":false,"error":"auto extraction task not found"})");
  // A task that succeeded can be queued again, which is what lets it be cancelled below.
  EXPECT_EQ(host.invoke("requeue_data_table_auto_extraction_task",
                        R"({"params":{"taskId":")" + task + R"("}})"),
            R"({"ok":true,"value":true})");
  // Nothing is running at this point, so no stale lease can be found.
  EXPECT_EQ(host.invoke("recover_stale_data_table_auto_extraction_tasks"), R"({"ok":true,"value":0})");
  EXPECT_EQ(host.invoke("cancel_data_table_auto_extraction_task", R"({"id":")" + task + R"("})"),
            R"({"ok":true,"value":true})");
  EXPECT_THAT(host.invoke("get_data_table_auto_extraction_task", R"({"id":")" + task + R"("})"),
              HasSubstr(R"("status":"cancelled")"));
  // Both columns are visible but neither has extraction settings, so the coverage is 0 and the
  // generic mode is reported.
  EXPECT_THAT(host.invoke("get_data_table_strategy_readiness",
                          R"({"dataTableResourceId":")" + w.table + R"("})"),
              HasSubstr(R"("visibleFieldCount":2,"aiExtractionFieldCount":0,"coverage":0.0,"sufficient":false,"strategyMode":"generic")"));
  EXPECT_EQ(host.invoke("list_data_table_auto_extraction_recommendations",
                        R"({"dataTableResourceId":")" + w.table + R"("})"),
            R"({"ok":true,"value":[]})");

  // Pausing and removing the binding.
  const std::string update = R"({"params":{"bindingId":")" + first(binding, "id") + R"(","enabled":false}})";
  EXPECT_EQ(host.invoke("update_folder_binding", update), R"({"ok":true,"value":null})");
  // This check passes over a paused binding, while the two listings after it still show it as
  // disabled.
  EXPECT_EQ(host.invoke("check_folder_bindings", R"({"folderResourceId":")" + w.dir + R"("})"),
            R"({"ok":true,"value":[]})");
  EXPECT_THAT(host.invoke("list_workspace_bindings", R"({"workspaceId":")" + w.ws + R"("})"),
              HasSubstr(R"("enabled":false)"));
  EXPECT_THAT(host.invoke("list_folder_bindings", R"({"folderResourceId":")" + w.dir + R"("})"),
              HasSubstr(R"("enabled":false)"));
  EXPECT_EQ(host.invoke("delete_folder_binding", R"({"bindingId":")" + first(binding, "id") + R"("})"),
            R"({"ok":true,"value":null})");
  // With the binding paused and then deleted, the table's task list is empty, including the five
  // tasks that were still queued.
  EXPECT_EQ(host.invoke("list_data_table_auto_extraction_tasks", tasks_args), R"({"ok":true,"value":[]})");
  EXPECT_EQ(host.stop(), 0);
}

// A worker that lost its task writes nothing: its usage, its confirmation request and its commit
// are refused, and the worker that claimed the task next gets an attempt of its own for the same
// file and hash, whose rows it commits.
TEST(TesthostAutoExtractionTest, AWorkerThatLostItsTaskWritesNothing) {
  Testhost host(TesthostOptions{.capture_stderr = true});
  Workspace w(host);
  ASSERT_THAT(host.invoke("create_folder_binding",
                          R"({"params":{"workspaceId":")" + w.ws + R"(","folderResourceId":")" +
                              w.dir + R"(","dataTableResourceId":")" + w.table + R"("}})"),
              HasSubstr(R"("ok":true)"));
  const std::string src = w.import("a.pdf", w.dir);
  // The claim below would find an empty queue if it ran before the import's event was processed.
  ASSERT_TRUE(host.wait_stderr("roots=1 files=1 matched=1 inserted=1 elapsed_ms="))
      << host.stderr_text();
  auto claim = [&](const char* worker) {
    return host.invoke("claim_next_data_table_auto_extraction_task",
                       std::string(R"({"params":{"workerId":")") + worker +
                           R"(","leaseSeconds":60}})");
  };
  // The queue holds a single task, so the later claim by w2 gets this same one.
  const std::string task = first(claim("w1"), "id");
  ASSERT_FALSE(task.empty());
  // The arguments go by position, in an array. The same key is sent twice below, and the second
  // call must find the run the first one made.
  const std::string key = R"({"params":[")" + w.ws + R"(",")" + src + R"(",")" + w.table +
                          R"(","h","m","r","g","p"]})";
  // Starts with a comma so that it can follow the last member of an object, or be left out whole.
  auto lease_of = [&](const char* worker) {
    return std::string(R"(,"taskId":")") + task + R"(","workerId":")" + worker + R"(")";
  };
  auto request = [&](const std::string& run, const std::string& attempt, const char* worker) {
    return host.invoke("create_data_table_confirmation_request",
                       R"({"params":{"workspaceId":")" + w.ws + R"(","extractionRunId":")" + run +
                           R"(","attemptId":")" + attempt + R"(","sourceFileResourceId":")" + src +
                           R"(","dataTableResourceId":")" + w.table +
                           R"(","operationMode":"initial","draftJson":"{}")" + lease_of(worker) +
                           "}}");
  };
  // The lease is passed in as text, so that a commit can also be sent without naming any task. The
  // value marks the row, which shows later whose commit reached the table.
  auto commit = [&](const std::string& id, const std::string& attempt, const std::string& lease,
                    const char* value) {
    return host.invoke("commit_data_table_extraction_batch",
                       R"({"params":{"requestId":")" + id + R"(","attemptId":")" + attempt +
                           R"(","rows":[[{"fieldName":"项目","value":")" + value +
                           R"("},{"fieldName":"金额","value":"1"}]],"mappings":[],)"
                           R"("submittedJson":"{}","resultJson":"{}")" + lease +
                           "}}");
  };
  const std::string first_run = host.invoke("create_data_table_extraction_run", key);
  ASSERT_THAT(first_run, HasSubstr(R"("acquired":true)"));
  const std::string run = first(first_run, "id");
  const std::string old_attempt = first(first_run, "attemptId");
  // Made while w1 still holds the lease, so there is a real request to refuse once the lease is
  // gone.
  const std::string old_request = first(request(run, old_attempt, "w1"), "id");
  ASSERT_FALSE(old_request.empty());

  // The first worker's lease goes (its heartbeat gave up), and another worker claims the task.
  EXPECT_EQ(host.invoke("release_data_table_auto_extraction_task_lease",
                        R"({"params":{"id":")" + task + R"(","workerId":"w1","reason":"worker_aborted"}})"),
            R"({"ok":true,"value":true})");
  // The released task can be claimed at once, and the new claim counts as the second of three
  // attempts.
  ASSERT_THAT(claim("w2"), HasSubstr(R"("attemptCount":2,"maxAttempts":3,"leaseOwner":"w2")"));

  constexpr const char* kLost =
      R"({"ok":false,"error":"auto extraction task lease was lost or task was cancelled"})";
  EXPECT_EQ(host.invoke("record_data_table_auto_extraction_task_usage",
                        R"({"params":{"taskId":")" + task +
                            R"(","attemptCount":1,"phase":"structured_extract","workerId":"w1"}})"),
            kLost);
  // The run and the attempt are those accepted a moment ago; only the lease has changed hands.
  EXPECT_EQ(request(run, old_attempt, "w1"), kLost);
  EXPECT_EQ(commit(old_request, old_attempt, lease_of("w1"), "旧"), kLost);
  // Without naming the task, the old attempt's request is closed all the same.
  EXPECT_THAT(commit(old_request, old_attempt, "", "旧"), HasSubstr("确认请求不存在或已处理"));
  // The old request has been closed as cancelled, not merely refused, which is why the commit
  // without a lease failed too.
  EXPECT_THAT(host.invoke("get_data_table_confirmation_request", R"({"id":")" + old_request + R"("})"),
              HasSubstr(R"("status":"cancelled")"));

  // The second worker's road: a new attempt of the same run, its request and its rows.
  const std::string second_run = host.invoke("create_data_table_extraction_run", key);
  // The run is free to be acquired again though its first attempt never finished: it keeps its id
  // and gets a new attempt.
  ASSERT_THAT(second_run, HasSubstr(R"("acquired":true)"));
  EXPECT_EQ(first(second_run, "id"), run);
  const std::string new_attempt = first(second_run, "attemptId");
  EXPECT_NE(new_attempt, old_attempt);
  // Holding the lease is not enough: w2 is refused when it names the old attempt, with a different
  // error from that of a lost lease.
  EXPECT_EQ(request(run, old_attempt, "w2"),
            R"({"ok":false,"error":"抽取 run 已完成或 attempt 已过期，不能创建确认请求"})");
  const std::string new_request = first(request(run, new_attempt, "w2"), "id");
  ASSERT_FALSE(new_request.empty());
  EXPECT_EQ(host.invoke("record_data_table_auto_extraction_task_usage",
                        R"({"params":{"taskId":")" + task +
                            R"(","attemptCount":2,"phase":"structured_extract","workerId":"w2"}})"),
            R"({"ok":true,"value":null})");
  // The header is sheet row 1, so a first new row of 2 shows that the refused commits left no row
  // behind.
  EXPECT_THAT(commit(new_request, new_attempt, lease_of("w2"), "新"),
              HasSubstr(R"("rowCount":1,"firstNewRow":2,)"));
  EXPECT_THAT(host.invoke("update_data_table_auto_extraction_task",
                          R"({"params":{"id":")" + task + R"(","workerId":"w2","status":"succeeded"}})"),
              HasSubstr(R"("status":"succeeded")"));
  const std::string rows = host.invoke(
      "query_data_table_for_ai", R"({"workspaceId":")" + w.ws + R"(","resourceId":")" + w.table +
                                     R"(","sql":"SELECT * FROM current_data_table"})");
  // Checked together with the next line: the new row is there, so the absence of the old one is
  // not due to an empty or failed reply.
  EXPECT_THAT(rows, HasSubstr("新"));
  EXPECT_THAT(rows, ::testing::Not(HasSubstr("旧")));
  EXPECT_EQ(host.stop(), 0);
}

// Rows the mirror passes over (a cell holding 小计, a row with one filled cell) stay in the sheet:
// each file's rows are read from the sheet rows it wrote, never from the mirror's positions.
TEST(TesthostAutoExtractionTest, EachFileGetsItsOwnSheetRows) {
  // Stderr is not captured, as no folder is bound here and nothing has to be waited for.
  Testhost host;
  Workspace w(host);
  const std::string ids = R"("workspaceId":")" + w.ws + R"(","resourceId":")" + w.table +
                          R"(","relPath":"账目.xlsx")";
  struct Source {
    std::string id;
    std::string rows;
  };
  // Five rows in all. The second row of the first file holds 小计, and the second row of the second
  // file fills one cell only. The third file comes after both, so that a count taken from the
  // mirror would place its row wrongly.
  std::vector<Source> sources = {
      {w.import("a.pdf", w.dir), R"([[{"fieldName":"项目","value":"房租"},{"fieldName":"金额","value":"1"}],[{"fieldName":"项目","value":"小计"},{"fieldName":"金额","value":"1"}]])"},
      {w.import("b.pdf", w.dir), R"([[{"fieldName":"项目","value":"水费"},{"fieldName":"金额","value":"2"}],[{"fieldName":"项目","value":"只有一格"}]])"},
      {w.import("c.pdf", w.dir), R"([[{"fieldName":"项目","value":"电费"},{"fieldName":"金额","value":"3"}]])"}};
  // The order of the appends fixes the sheet rows: 2 and 3 for the first file, 4 and 5 for the
  // second, 6 for the third.
  for (const Source& s : sources) {
    ASSERT_THAT(host.invoke("append_data_table_rows", R"({"params":{)" + ids + R"(,"rows":)" + s.rows +
                                                          R"(,"sourceFileResourceId":")" + s.id +
                                                          R"(","sourceFileName":"s.pdf"}})"),
                HasSubstr(R"("ok":true)"));
  }
  // Cuts the reply down to its rows. A reply without them is returned whole, so that a failed
  // comparison shows the error text.
  auto rows_of = [&](const Source& s) {
    const std::string reply =
        host.invoke("get_file_extracted_rows", R"({"fileResourceId":")" + s.id +
                                                   R"(","dataTableResourceId":")" + w.table + R"("})");
    const auto at = reply.find(R"("rows":)");
    return at == std::string::npos ? reply : reply.substr(at);
  };
  EXPECT_EQ(rows_of(sources[0]),
            R"("rows":[{"row_number":2,"values":{"金额":"1","项目":"房租"}},)"
            R"({"row_number":3,"values":{"金额":"1","项目":"小计"}}]}})");
  // The cell that was never sent comes back as an empty string, not as a missing key.
  EXPECT_EQ(rows_of(sources[1]),
            R"("rows":[{"row_number":4,"values":{"金额":"2","项目":"水费"}},)"
            R"({"row_number":5,"values":{"金额":"","项目":"只有一格"}}]}})");
  EXPECT_EQ(rows_of(sources[2]), R"("rows":[{"row_number":6,"values":{"金额":"3","项目":"电费"}}]}})");
  // Both rows of the second file count, including the one the mirror passes over.
  EXPECT_THAT(host.invoke("list_file_data_tables", R"({"fileResourceId":")" + sources[1].id + R"("})"),
              HasSubstr(R"("row_count":2,)"));
  EXPECT_THAT(host.invoke("list_data_table_source_files", R"({"dataTableResourceId":")" + w.table + R"("})"),
              HasSubstr(R"("sourceStatus":"active","startRow":4,"endRow":5,"rowCount":2,)"));
  // These positions count data rows without the header: sheet row 6 is data row 5. In the mirror,
  // which lacks two of the rows before it, the same row would be the third.
  EXPECT_THAT(host.invoke("get_data_table_rows_by_file", R"({"fileResourceId":")" + sources[2].id + R"("})"),
              HasSubstr(R"("dataRowStart":5,"dataRowEnd":5,"rowCount":1,)"));
  // Importing into a folder and appending by hand create no binding, so the list is empty.
  EXPECT_EQ(host.invoke("list_file_bindings", R"({"fileResourceId":")" + sources[2].id + R"("})"),
            R"({"ok":true,"value":[]})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
