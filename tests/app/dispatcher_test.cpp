/*
 * Sends requests through the app's dispatcher as the bridge would and checks the JSON answered,
 * the thread that ran the body and what a panic leaves behind: an event in the sink, a call of the
 * previous hook and a poisoned lock. The fixture registers small commands for the different ways
 * of running and of ending. Its call() sends one request, waits for the reply and counts the
 * answers; TearDown shuts the app down first and then checks those counts. Tests without the
 * fixture cover the event slot and the text of a panic report.
 */
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/app.h"
#include "app/app_commands.h"
#include "app/guarded.h"
#include "json/codec.h"
#include "json/encoded.h"
#include "json/reader.h"

namespace tallow::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Tells an answer given before the body ran from one the body gave. Atomic, because bodies raise
// it on the command thread or the pool while the test thread resets and reads it.
struct Counter {
  std::atomic<int> calls = 0;
};
// No object of this type is handed to manage(), so a command that asks for it gets the "state not
// managed" answer.
struct NeverManaged {};
struct Db {
  Guarded<std::int64_t> conn{0};
};

// As a database command does it: a poisoned lock is told with the caller's prefix.
Guarded<std::int64_t>::Guard lock_db(Db& db) {
  // Thrown again as Error, so the command answers with this text as it stands instead of being
  // reported as "command ... panicked".
  try {
    return db.conn.lock();
  } catch (const PoisonError& e) {
    throw Error(fmt::format("db lock poisoned: {}", e.what()));
  }
}

// An argument decoded as a whole record: without workspaceId the decoding fails before the body
// runs, while a missing limit is allowed and shown as -1 by lookup_workspace.
struct LookupRequest {
  std::string workspace_id;
  std::optional<std::int64_t> limit;
};
TALLOW_JSON_RECORD(LookupRequest, "LookupRequest",
                   field("workspaceId", &LookupRequest::workspace_id),
                   optional("limit", &LookupRequest::limit))

std::string echo_text(Counter& counter, const std::string& text,
                      std::optional<std::int64_t> times) {
  // Counted first, so a run shows up whatever it returns. With "ab", times 3 gives "ababab", no
  // times gives "ab", and zero or less gives an empty text.
  ++counter.calls;
  std::string out;
  for (std::int64_t i = 0; i < times.value_or(1); ++i) out += text;
  return out;
}

std::string current_thread_name() {
  // Linux allows a thread name 16 bytes including the closing NUL, so this size is always enough.
  // The zero fill leaves an empty name if the call fails.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct DispatcherTest : ::testing::Test {
  DispatcherTest() {
    app.set_event_sink(sink);
    register_app_commands(app.commands());
    auto& r = app.commands();
    app.state().manage(counter);
    // The extractors stand in the order of the function's parameters. The name given to each is
    // the one that error texts quote, such as `text` or `profile_state`.
    r.add_sync("echo_text", &echo_text, state<Counter>("counter"), arg<std::string>("text"),
               arg<std::optional<std::int64_t>>("times"));
    r.add_sync(
        "needs_state", [](NeverManaged&, Counter& c, std::string) { ++c.calls; },
        state<NeverManaged>("profile_state"), state<Counter>("counter"), arg<std::string>("text"));
    r.add_sync(
        "lookup_workspace",
        [](Counter& c, const LookupRequest& req) {
          ++c.calls;
          return req.workspace_id + ":" + std::to_string(req.limit.value_or(-1));
        },
        state<Counter>("counter"), arg<LookupRequest>("request"));
    r.add_sync("fail_with_error", []() -> int { throw Error("workspace name cannot be empty"); });
    r.add_sync("panic_in_body",
               []() -> int { throw std::out_of_range("vector index 9 out of range"); });
    r.add_sync("panic_without_text", []() -> int { throw 42; });
    r.add_sync(
        "returns_nothing", [](Counter& c) { ++c.calls; }, state<Counter>("counter"));
    r.add_sync(
        "returns_encoded",
        [](Counter& c) {
          ++c.calls;
          return json::Encoded{R"([{"id":"a","children":[]}])"};
        },
        state<Counter>("counter"));
    // This command and the three after it answer with the name of the thread that ran them, so a
    // test can tell the four ways of running apart from the reply alone.
    r.add_sync("where_sync_runs", [] { return current_thread_name(); });
    r.add_async(
        "where_async_runs",
        [](const Source& source) { return current_thread_name() + "/" + source.window; },
        calling_window());
    r.add_blocking("where_blocking_runs", [] { return current_thread_name(); });
    r.add_inline("where_inline_runs", [] { return current_thread_name(); });
    // One Db serves every call within a test, so a poisoned lock is still poisoned for the next
    // command. The fixture is built anew for each test, which keeps the damage from spreading.
    app.state().manage(std::make_shared<Db>());
    r.add_sync(
        "db_write_value",
        [](Db& db, std::int64_t value) {
          // The guard lives to the end of the body, so both throws below unwind through it: -1
          // ends in an Error and leaves the lock usable, 13 ends in a panic and poisons it.
          auto conn = lock_db(db);
          *conn = value;
          if (value < 0) throw Error("value must not be negative");
          if (value == 13) throw std::runtime_error("unlucky value");
          return *conn;
        },
        state<Db>("db"), arg<std::int64_t>("value"));
    // The same function as echo_text, so a difference in the answers can only come from the way of
    // running.
    r.add_async("async_echo", &echo_text, state<Counter>("counter"), arg<std::string>("text"),
                arg<std::optional<std::int64_t>>("times"));
  }

  // Static, so that a test without the fixture can build requests too.
  static InvokeRequest request(std::string name, std::variant<json::Value, Bytes> args,
                               std::function<void(Reply)> reply) {
    InvokeRequest req;
    req.command = std::move(name);
    req.arguments = std::move(args);
    // The window named here is what where_async_runs puts after the slash in its reply.
    req.source = Source{"main", "main", true};
    req.reply = std::move(reply);
    return req;
  }

  // Dispatches through the bridge's path and waits for the answer. Every request's answers are
  // counted; TearDown checks, once every task has finished, that each got exactly one.
  Reply call(std::string name, std::variant<json::Value, Bytes> args) {
    // Count and promise are shared with the reply function, so an answer that comes after call()
    // has returned still finds them alive.
    auto replies = reply_counts.emplace_back(std::make_shared<std::atomic<int>>(0));
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    app.dispatcher().invoke(request(std::move(name), std::move(args), [answered, replies](Reply r) {
      // fetch_add returns the count from before: 0 for the first answer, which fulfils the
      // promise. A second answer is only counted, since setting a promise twice would throw.
      if (replies->fetch_add(1) == 0) answered->set_value(std::move(r));
    }));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
  void TearDown() override {
    // Must come before the counts are read, or a second answer from a task still running could be
    // missed. One test has already shut the app down by now, so this can be a repeated call.
    app.shutdown();
    for (const auto& count : reply_counts) EXPECT_EQ(count->load(), 1);
  }
  Reply call_text(std::string name, std::string_view args_json) {
    return call(std::move(name), json::parse(args_json));
  }

  std::vector<std::shared_ptr<std::atomic<int>>> reply_counts;
  std::vector<PanicInfo> previous_hook_calls;
  std::mutex previous_mutex;
  // Declared after the list and the mutex that its hook uses, so they are built before the app and
  // outlive it. The hook locks because panics can come from different threads.
  App app{{.async_threads = 2, .previous_panic_hook = [this](const PanicInfo& info) {
             std::lock_guard lock(previous_mutex);
             previous_hook_calls.push_back(info);
           }}};
  RecordingEventSink sink;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

struct Case {
  const char* command;
  const char* args;  // JSON text, or nullptr for a bytes payload
  bool ok;
  // Compared as text with Reply::json, so a string answer carries its own JSON quotes.
  const char* reply;  // the reply's JSON text
  int body_calls;     // how often a body that counts ran
};

TEST_F(DispatcherTest, RequestsAnswerAsTheBridgeDoes) {
  const Case cases[] = {
      {"get_platform_id", "{}", true, R"("desktop-linux-x64")", 0},
      {"get_platform_id", R"({"os":"windows","x":[1]})", true, R"("desktop-linux-x64")", 0},
      {"get_platform_id", nullptr, true, R"("desktop-linux-x64")", 0},
      // Names match exactly, whole and case-sensitive; the answer carries the name as sent.
      {"Get_platform_id", "{}", false, R"("Command Get_platform_id not found")", 0},
      {"get_platform_id ", "{}", false, R"("Command get_platform_id  not found")", 0},
      {"get_platform", "{}", false, R"("Command get_platform not found")", 0},
      {"echo", "{}", false, R"("Command echo not found")", 0},
      {"", "{}", false, R"("Command  not found")", 0},
      {"echo_text", R"({"text":"ab"})", true, R"("ab")", 1},
      // null for an optional argument is the same as no key; unknown keys are ignored.
      {"echo_text", R"({"text":"ab","times":null})", true, R"("ab")", 1},
      {"echo_text", R"({"text":"ab","times":3,"Text":"x","extra":{}})", true, R"("ababab")", 1},
      // A missing or undecodable argument answers the invalid-args text; the body does not run.
      {"echo_text", "{}", false,
       R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")",
       0},
      {"echo_text", R"({"text":null})", false,
       R"("invalid args `text` for command `echo_text`: invalid type: null, expected a string")",
       0},
      {"echo_text", R"({"text":"ab","times":"2"})", false,
       R"("invalid args `times` for command `echo_text`: invalid type: string \"2\", expected i64")",
       0},
      {"echo_text", "[\"ab\"]", false,
       R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")",
       0},
      {"echo_text", nullptr, false,
       R"("invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the IPC call used a bytes payload")",
       0},
      {"lookup_workspace", R"({"request":{"workspaceId":"w1","limit":5}})", true, R"("w1:5")", 1},
      {"lookup_workspace", R"({"request":{"limit":5}})", false,
       R"("invalid args `request` for command `lookup_workspace`: missing field `workspaceId`")",
       0},
      // Parameters are fetched in declared order: the unmanaged state is met before the payload.
      {"needs_state", nullptr, false,
       "\"state not managed for field `profile_state` on command `needs_state`. You must call "
       "`.manage()` before using this command\"",
       0},
      {"fail_with_error", "{}", false, R"("workspace name cannot be empty")", 0},
      {"returns_nothing", "{}", true, "null", 1},
      // A body that wrote its JSON itself is answered with that text as it is.
      {"returns_encoded", "{}", true, R"([{"id":"a","children":[]}])", 1},
      {"async_echo", R"({"text":"z","times":2})", true, R"("zz")", 1},
      {"async_echo", "{}", false,
       R"("invalid args `text` for command `async_echo`: command async_echo missing required key text")",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "<bytes>"));
    // Set back for each row. call() returns once the reply is there, and a body that ran has
    // raised the count by then, so the check below sees this row alone.
    counter->calls = 0;
    // Rows without JSON text send these bytes instead: get_platform_id answers as usual, while
    // echo_text refuses them because it needs a value for a key.
    std::variant<json::Value, Bytes> args = Bytes{0x7b, 0x7d};
    if (c.args != nullptr) args = json::parse(c.args);
    const Reply r = call(c.command, std::move(args));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.json, c.reply);
    EXPECT_EQ(counter->calls, c.body_calls);
  }
  // None of the rows is a panic, not even the body that throws Error, so nothing was emitted.
  EXPECT_TRUE(sink.events().empty());
}

// An error answer leaves the state's lock usable; a panic while holding it poisons it, and later
// commands say so without blocking.
TEST_F(DispatcherTest, PanicHoldingALockPoisonsItForLaterCommands) {
  // The order matters: the row with 2 shows that the error before it left the lock usable, and the
  // row with 3 shows that the panic at 13 did not.
  const std::pair<const char*, const char*> steps[] = {
      {R"({"value":1})", "1"},
      {R"({"value":-1})", R"("value must not be negative")"},
      {R"({"value":2})", "2"},
      {R"({"value":13})", R"("command db_write_value panicked: unlucky value")"},
      {R"({"value":3})", R"("db lock poisoned: poisoned lock: another task failed inside")"},
  };
  for (const auto& [args, reply] : steps) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call_text("db_write_value", args).json, reply);
  }
}

TEST_F(DispatcherTest, UnknownNameIsNotHandledAndLeftToTheBridge) {
  int replies = 0;
  InvokeRequest req =
      request("no_such_command", json::Value(json::Object()), [&](Reply) { ++replies; });
  // std::move only permits a move. On false the dispatcher has taken nothing, which is why req can
  // be read, given a new reply and passed on below.
  EXPECT_FALSE(app.dispatcher().dispatch_ipc_command(std::move(req)));
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(req.command, "no_such_command");  // left intact for the bridge
  Reply answer;
  req.reply = [&](Reply r) { answer = std::move(r); };
  // Gives the same wording that invoke() answers for unknown names in the table above.
  answer_command_not_found(std::move(req));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("Command no_such_command not found")");
}

// Synchronous commands leave the dispatching thread: they run on the one command thread, one at a
// time, in the order they were dispatched, while asynchronous ones run on the pool.
TEST_F(DispatcherTest, SyncRunOnTheCommandThreadInArrivalOrder) {
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  app.commands().add_sync(
      "record_order",
      [&](int n) {
        // A count other than 0 before the add means that another body is inside. The sleep keeps
        // each body there long enough for an overlap to show.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(1ms);
        {
          std::lock_guard lock(order_mutex);
          order.push_back(n);
        }
        running.fetch_sub(1);
        return current_thread_name();
      },
      arg<int>("n"));
  std::vector<std::future<Reply>> replies;
  // Goes around call(), which waits for each reply: the commands would then never queue up, and
  // their order would prove nothing.
  for (int n = 0; n < 20; ++n) {
    auto answered = std::make_shared<std::promise<Reply>>();
    replies.push_back(answered->get_future());
    // Doubled braces are fmt's way to write a literal one, so n = 3 gives {"n":3}.
    app.dispatcher().invoke(request("record_order", json::parse(fmt::format(R"({{"n":{}}})", n)),
                                    [answered](Reply r) { answered->set_value(std::move(r)); }));
  }
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reply.get().json, R"("tm-command-0")");
  }
  // The numbers 0 to 19 as dispatched. The replies are in, so no body still writes to order and it
  // can be read without the mutex.
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);

  const Reply r = call("where_async_runs", json::Value(json::Object()));
  EXPECT_TRUE(r.ok);
  // Which pool thread takes the task is open, so only the form of its name is checked.
  EXPECT_THAT(r.json, MatchesRegex(R"("tm-async-[0-9]+/main")"));
  const Reply blocking = call("where_blocking_runs", json::Value(json::Object()));
  EXPECT_TRUE(blocking.ok);
  EXPECT_THAT(blocking.json, MatchesRegex(R"("tm-blocking-[0-9]+")"));
}

// An inline command runs at once on the thread that dispatches it, also while the command thread
// is held by a synchronous command that cannot end before it.
TEST_F(DispatcherTest, InlineRunsAtOnceOnTheDispatchingThread) {
  std::promise<void> release;
  // A plain future cannot be copied, and neither could a lambda that holds one; a shared_future
  // keeps the body copyable.
  std::shared_future<void> released = release.get_future().share();
  app.commands().add_sync("hold_command_thread", [released] { released.wait(); });
  std::promise<Reply> held_answer;
  std::future<Reply> held = held_answer.get_future();
  app.dispatcher().invoke(
      request("hold_command_thread", json::Value(json::Object()),
              [&held_answer](Reply r) { held_answer.set_value(std::move(r)); }));
  // The command thread is taken until release is set, so an inline command that had to queue
  // behind it would not be answered here.
  const Reply r = call("where_inline_runs", json::Value(json::Object()));
  EXPECT_TRUE(r.ok);
  // The expected name is read on the test thread, which is also the one that called invoke().
  EXPECT_EQ(r.json, json::to_text(current_thread_name()));
  // A wait of zero only polls: the held command must still be open after the inline one has
  // answered.
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(held.get().json, "null");
}

// A request that comes once the app has shut down is still answered, once.
TEST_F(DispatcherTest, ARequestAfterShutdownIsAnsweredThatNothingRan) {
  app.shutdown();
  // The inline command is refused as well, although it needs no thread of the app. The text is the
  // one a Responder sends when it is dropped unanswered.
  for (const char* name :
       {"where_sync_runs", "where_async_runs", "where_blocking_runs", "where_inline_runs"}) {
    const Reply r = call(name, json::Value(json::Object()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, R"("the command ended without an answer")");
  }
}

TEST_F(DispatcherTest, PanicInABodyIsReportedAndAnswered) {
  const Reply r = call("panic_in_body", json::Value(json::Object()));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("command panic_in_body panicked: vector index 9 out of range")");

  ASSERT_EQ(sink.events().size(), 1u);
  const auto event = sink.events()[0];
  EXPECT_EQ(event.name, "tm-rust-panic");
  const json::Value payload = json::parse(event.payload);
  // The event carries the bare text; the "command ... panicked:" prefix belongs to the reply only.
  EXPECT_EQ(payload.find("message")->as_string(), "vector index 9 out of range");
  // The location is in the code that runs the body, dispatcher.cpp, not at the throw in this test.
  EXPECT_THAT(payload.find("location")->as_string(),
              MatchesRegex(R"(.*dispatcher\.cpp:[0-9]+:[0-9]+)"));
  EXPECT_TRUE(payload.find("backtrace")->is_null());
  // Checked on the raw text, because the parsed value would not show the order of the keys or
  // extra spaces.
  EXPECT_THAT(event.payload,
              ::testing::StartsWith(R"({"message":"vector index 9 out of range","location":")"));
  EXPECT_THAT(event.payload, ::testing::EndsWith(R"(","backtrace":null})"));

  ASSERT_EQ(previous_hook_calls.size(), 1u);  // then handed on to the previous hook
  EXPECT_EQ(previous_hook_calls[0].message, "vector index 9 out of range");

  // An int has no text to give, so the fixed message takes its place in both the reply and the
  // event.
  const Reply fixed = call("panic_without_text", json::Value(json::Object()));
  EXPECT_EQ(fixed.json,
            R"("command panic_without_text panicked: exception without a text message")");
  ASSERT_EQ(sink.events().size(), 2u);
  EXPECT_THAT(sink.events()[1].payload,
              HasSubstr(R"("message":"exception without a text message")"));
}

TEST_F(DispatcherTest, BacktraceOnlyWhenTheEnvironmentAsksForIt) {
  ::setenv("TALLOWMERE_BACKTRACE", "1", 1);
  call("panic_in_body", json::Value(json::Object()));
  ::setenv("TALLOWMERE_BACKTRACE", "0", 1);
  // Same app and same command, so only the changed value can explain the different result: the
  // variable is looked up at each panic, and "0" means off.
  call("panic_in_body", json::Value(json::Object()));
  ::unsetenv("TALLOWMERE_BACKTRACE");
  // The variable is already removed here, so a failing check that ends the test early cannot leave
  // it set for the tests that follow.
  ASSERT_EQ(sink.events().size(), 2u);
  const json::Value on = json::parse(sink.events()[0].payload);
  ASSERT_TRUE(on.find("backtrace")->is_string());
  // One line for each frame, a number, a colon and some text. The pattern has to match the whole
  // backtrace, including the last line break.
  EXPECT_THAT(on.find("backtrace")->as_string(), MatchesRegex("( *[0-9]+: [^\n]+\n)+"));
  EXPECT_TRUE(json::parse(sink.events()[1].payload).find("backtrace")->is_null());
}

TEST_F(DispatcherTest, PanicOnAPoolThreadIsReported) {
  app.async_runtime().spawn([] { throw std::runtime_error("background job failed"); });
  // A spawned job has no reply to wait for, so the test waits for the event instead.
  ASSERT_TRUE(sink.wait_for_count(1, 10000));
  EXPECT_THAT(sink.events()[0].payload, HasSubstr(R"("message":"background job failed")"));
  // Again the place that ran the job, here in the pool's own code.
  EXPECT_THAT(sink.events()[0].payload, MatchesRegex(R"(.*thread_pool\.cpp:[0-9]+:[0-9]+.*)"));
  // The pool goes on serving.
  EXPECT_EQ(call_text("async_echo", R"({"text":"k"})").json, R"("k")");
}

TEST(PanicHookTest, NothingIsSentBeforeTheSlotIsSet) {
  std::vector<std::string> previous;
  App app({.async_threads = 1,
           .previous_panic_hook = [&](const PanicInfo& i) { previous.push_back(i.message); }});
  app.commands().add_sync("panic_in_body", []() -> int { throw std::runtime_error("too early"); });
  std::promise<Reply> answered;
  app.dispatcher().invoke(DispatcherTest::request("panic_in_body", json::Value(json::Object()),
                                                  [&](Reply r) { answered.set_value(r); }));
  EXPECT_EQ(answered.get_future().get().json, R"("command panic_in_body panicked: too early")");
  // With no sink set, the panic still reaches the previous hook.
  EXPECT_EQ(previous, std::vector<std::string>{"too early"});

  RecordingEventSink first, second;
  EXPECT_TRUE(app.set_event_sink(first));
  EXPECT_FALSE(app.set_event_sink(second));  // the slot keeps its first handle
  app.emit("export:progress", "{}");
  // Just the event emitted above: the earlier panic was not kept back and sent once the slot was
  // filled.
  EXPECT_EQ(first.events().size(), 1u);
  EXPECT_TRUE(second.events().empty());
}

TEST(PanicReportTest, SerialisesCompactlyInKeyOrder) {
  std::string out;
  serialize_panic_report({"bad \"quote\"\n", "src/x.cpp:3:14", "0: main\n"}, out);
  EXPECT_EQ(out,
            R"({"message":"bad \"quote\"\n","location":"src/x.cpp:3:14","backtrace":"0: main\n"})");
  out.clear();
  // Missing parts are written as null rather than left out, so a reader finds the same three keys
  // in either report.
  serialize_panic_report({"m", std::nullopt, std::nullopt}, out);
  EXPECT_EQ(out, R"({"message":"m","location":null,"backtrace":null})");
}

TEST(PanicReportTest, MessageOfEachKindOfPayload) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("formatted 42"))),
            "formatted 42");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  // A string literal passed here decays to const char*, so this is a different thrown type from
  // the std::string above, and panic_message has to recognise both.
  EXPECT_EQ(panic_message(std::make_exception_ptr("borrowed")), "borrowed");
  EXPECT_EQ(panic_message(std::make_exception_ptr(7)), kNonTextPanicMessage);
}

}  // namespace
}  // namespace tallow::app
