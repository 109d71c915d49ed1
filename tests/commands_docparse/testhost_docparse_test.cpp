// The document commands through the test host: a conversion never holds up other commands.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/fs.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;

TEST(TesthostDocParseTest, OtherCommandsAnswerWhileAConversionWaitsForItsFile) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const tallow::base::TempDir dir = tallow::base::TempDir::create("docparse-pipe-");
  const std::filesystem::path pipe = dir.path() / "slow.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  std::string converted;
  std::thread conversion(
      [&] { converted = host.invoke("doc_parse_path", R"({"path":")" + pipe.string() + "\"}"); });
  // The open returns once the conversion has opened the pipe to read it: it is running now, and
  // stays so until the pipe is closed.
  tallow::base::UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
  EXPECT_TRUE(writer);
  EXPECT_THAT(host.invoke("get_active_profile"), HasSubstr(R"("ok":true)"));
  EXPECT_EQ(host.invoke("doc_parse_path", R"({"path":"/nonexistent/x.txt"})"),
            R"json({"ok":false,"error":"文件读取失败: No such file or directory (os error 2)"})json");
  tallow::base::write_all(writer.get(), "from the pipe");
  writer.reset();
conversion.join();
EXPECT_THAT(converted, HasSubstr(R"("plain_text":"from the pipe")"));
}

}  // namespace
