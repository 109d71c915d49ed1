// The extraction template writers answer a poisoned DbState lock in their own short words.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "commands/resources/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "support/dispatch_testing.h"

namespace tallow::commands::resources {
namespace {

// The arguments are well formed, so each call gets past argument checks and reaches the lock,
// whose failure is the answer expected.
TEST(EtlWritersLockTest, APoisonedLockAnswersDbLock) {
  app::App app{{.async_threads = 1}};
  auto db = std::make_shared<db::DbState>(db::open_in_memory_database());
  app.state().manage(db);
  register_resource_commands(app.commands());
  try {
    // The guard is still held when the exception is thrown and is released as the stack unwinds,
    // before the handler runs.
    auto conn = db->lock();
    throw std::logic_error("a task failed inside");
  } catch (const std::logic_error&) {
    // Has to follow the unwinding: it settles the lock as poisoned, which the calls below then
    // meet.
    app::settle_suspect_locks(/*panicked=*/true);
  }
  const std::pair<const char*, const char*> calls[] = {
      {"etl_upsert_template", R"({"params":{"workspaceId":"w","name":"n","schemaJson":"{}"}})"},
      {"etl_delete_template", R"({"templateId":"t"})"},
      {"etl_put_extraction", R"({"params":{"resourceId":"r","templateId":"t","fieldsJson":"{}"}})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(testing::call_command(app, name, args),
              "error: db lock: poisoned lock: another task failed inside");
  }
  app.shutdown();
}

}  // namespace
}  // namespace tallow::commands::resources
