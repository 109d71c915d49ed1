/*
 * Puts bodies that return, throw Error or throw something else through run_guarded and checks the
 * Failure that comes back, the location handed to the panic handler and whether the lock held by
 * the body ends up poisoned. The Responder tests cover the answer itself: copies share a single
 * one, and if the last copy goes away without giving it, an error reply is sent in its place.
 */
#include "app/boundary.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/guarded.h"
#include "app/reply.h"
#include "base/error.h"

namespace tallow::app {
namespace {

using namespace std::string_literals;

// What one body does, and what the boundary makes of it under each rule.
struct Case {
  const char* name;
  void (*body)();
  ErrorsAre errors;
  std::optional<Failure::Kind> kind;  // nullopt: the body returned
  std::string text;
  // Needs both a panic and a held guard: the last case panics without locking, so its lock stays
  // usable.
  bool poisons;
};

TEST(BoundaryTest, SettlesLocksAndAnswersEachKindOfEnding) {
  // Static, so that the lambdas can use it without a capture; with one they would not convert to
  // the plain function pointer in Case.
  static Guarded<int>* lock = nullptr;
  const Case cases[] = {
      {"returns", [] { auto g = lock->lock(); }, ErrorsAre::Answers, std::nullopt, "", false},
      {"error answered",
       [] {
         auto g = lock->lock();
         throw Error("workspace name cannot be empty");
       },
       ErrorsAre::Answers, Failure::Kind::Error, "workspace name cannot be empty", false},
      // The whole text, past a NUL byte that what() would stop at.
      {"error with a NUL",
       [] { throw Error("无效的 profileKey: user-nul\0x（须为 user-{userId}）"s); },
       ErrorsAre::Answers, Failure::Kind::Error,
       "无效的 profileKey: user-nul\0x（须为 user-{userId}）"s, false},
      {"error in a task",
       [] {
         // The same type is thrown as in "error answered", but ErrorsAre::Panics makes it a panic,
         // so the handler is called and the lock is poisoned.
         auto g = lock->lock();
         throw Error("nobody waits for this");
       },
       ErrorsAre::Panics, Failure::Kind::Panic, "nobody waits for this", true},
      {"other exception",
       [] {
         auto g = lock->lock();
         throw std::out_of_range("vector index 9 out of range");
       },
       ErrorsAre::Answers, Failure::Kind::Panic, "vector index 9 out of range", true},
      {"no text", [] { throw 42; }, ErrorsAre::Answers, Failure::Kind::Panic,
       "exception without a text message", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded<int> value(0);
    lock = &value;
    std::vector<std::string> reported;
    const PanicHandler on_panic = [&](base::SourceLocation where) {
      reported.push_back(where.file_name());
    };
    const std::optional<Failure> failure = run_guarded(c.body, c.errors, on_panic);
    // Stops here on a mismatch, as the lines below dereference both optionals.
    ASSERT_EQ(failure.has_value(), c.kind.has_value());
    if (failure) {
      EXPECT_EQ(failure->kind, *c.kind);
      EXPECT_EQ(failure->text, c.text);
    }
    // An empty optional never equals a value, so the case that returns counts as no panic.
    const bool panicked = c.kind == Failure::Kind::Panic;
    ASSERT_EQ(reported.size(), panicked ? 1u : 0u);
    if (panicked) {
      EXPECT_NE(reported[0].find("boundary_test.cpp"), std::string::npos);
    }
    EXPECT_EQ(value.is_poisoned(), c.poisons);
  }
  lock = nullptr;
}

TEST(BoundaryTest, AFailingReportStillAnswersThePanic) {
  // What the handler throws must not replace the body's failure: the answer is "bad state", not
  // "sink gone".
  const PanicHandler throws = [](base::SourceLocation) { throw std::runtime_error("sink gone"); };
  const auto failure =
      run_guarded([] { throw std::logic_error("bad state"); }, ErrorsAre::Answers, throws);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text, "bad state");
}

TEST(ResponderTest, TheFirstAnswerIsTheOnlyOne) {
  std::vector<Reply> sent;
  {
    Responder reply = [&](Reply r) { sent.push_back(std::move(r)); };
    Responder copy = reply;
    EXPECT_FALSE(copy.answered());
    copy(success_reply("1"));
    reply(error_reply("late"));
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "1");
}

TEST(ResponderTest, DroppedUnansweredItAnswersThatNothingCame) {
  std::vector<Reply> sent;
  std::thread holder;
  {
    Responder reply = [&](Reply r) { sent.push_back(std::move(r)); };
    holder = std::thread([copy = reply] {});  // the last copy goes away on another thread
  }
  // The answer may be pushed on the holder thread, so sent is read only after the join.
  holder.join();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "\"the command ended without an answer\"");
  Responder().operator()(success_reply("null"));  // an empty responder answers nothing
}

}  // namespace
}  // namespace tallow::app
