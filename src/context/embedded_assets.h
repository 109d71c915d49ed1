#pragma once
// The asset table built into the executable from the interface's build output. Defined by the
// generated source of tools/assetgen (library tm_asset_table), which only the executable links, so
// tests of the context and the host never carry the interface's bytes.
#include "context/asset_table.h"

namespace tallow::context {

AssetTableRecord embedded_asset_table() noexcept;

}  // namespace tallow::context
