/*
 * Checks that a script message is cut at its first two line breaks into page URL, command and
 * arguments, and that one with too few breaks or too many bytes is refused with a fixed error
 * text.
 */
#include "platform/script_message.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "base/error.h"

namespace tallow::platform {
namespace {

// An empty result means the text parsed; an exception of another type passes through and fails the
// test.
std::string failure_of(std::string_view text) {
  try {
    parse_script_message(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

TEST(ScriptMessageTest, SplitsUrlCommandAndArguments) {
  struct Case {
    std::string text;
    std::string url, command, arguments;
  };
  const Case cases[] = {
      {"tallow://localhost/index.html\nget_platform_id\n{}", "tallow://localhost/index.html",
       "get_platform_id", "{}"},
      // Only the first two line breaks frame; the arguments keep theirs.
      {"u\nc\n{\"a\":\n1}", "u", "c", "{\"a\":\n1}"},
      {"\n\n", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IpcMessage m = parse_script_message(c.text);
    EXPECT_EQ(m.page_url, c.url);
    EXPECT_EQ(m.command, c.command);
    EXPECT_EQ(m.arguments, c.arguments);
  }
  for (std::string_view bad : {"", "no breaks", "one\nbreak"}) {
    EXPECT_EQ(failure_of(bad), "invalid IPC request") << bad;
  }
}

TEST(ScriptMessageTest, RefusesARequestAboveTheCap) {
  EXPECT_EQ(request_too_large_text(), "IPC request exceeds 512 MiB");
  // Pages that are never touched take no memory: only the size is read.
  const std::size_t size = kMaxRequestBytes + 1;
  // The pages read as zeros and so hold no line break: a parser that looked for breaks before
  // checking the size would give the other error text.
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_EQ(failure_of(std::string_view(static_cast<const char*>(pages), size)),
            "IPC request exceeds 512 MiB");
  munmap(pages, size);
}

}  // namespace
}  // namespace tallow::platform
