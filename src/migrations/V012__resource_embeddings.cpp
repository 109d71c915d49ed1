#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Embeddings were retired; the entry stays so the chain of versions has no gap.
std::string v012_resource_embeddings() { return "SELECT 1;"; }

}  // namespace tallow::migrations::entries
