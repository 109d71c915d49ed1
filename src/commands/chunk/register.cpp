/*
 * Binds each chunk command name to its function and says where every parameter comes from: the
 * database from application state, the rest from named request arguments.
 */
#include "commands/chunk/register.h"

#include "commands/chunk/chunk_commands.h"
#include "db/state.h"

namespace tallow::commands::chunk {

void register_chunk_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  // The binders are listed in the order of the function's parameters, so changing a signature
  // means changing its entry here.
  r.add_async("chunk_and_persist_from_recognition", &chunk_and_persist_from_recognition,
              state<db::DbState>("state"), arg<std::string>("resourceId"));
  r.add_async("chunk_and_persist_resource", &chunk_and_persist_resource,
              state<db::DbState>("state"), arg<ChunkAndPersistParams>("params"));
  r.add_async("count_chunks", &count_chunks, state<db::DbState>("state"),
              arg<std::string>("resourceId"));
  r.add_async("get_chunk", &get_chunk, state<db::DbState>("state"), arg<std::string>("resourceId"),
              arg<std::int64_t>("chunkIndex"));
  r.add_async("list_chunks", &list_chunks, state<db::DbState>("state"),
              arg<std::string>("resourceId"));
}

}  // namespace tallow::commands::chunk
