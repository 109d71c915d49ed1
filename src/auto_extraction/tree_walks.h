#pragma once
// Limits of the walks over parent links that discovery and the binding queries run in SQL:
// damaged links (a loop, an endless chain) can neither hang them nor make them grow without end.
// Walks up carry the ids already met between separators and stop before meeting one again.
#include <string_view>

#include "mutations/subtree.h"

namespace tallow::auto_extraction {

inline constexpr int kMaxWalkDepth = mutations::kMaxTreeDepth;
// An SQL expression for the separator around each id met (a control character no id holds).
inline constexpr std::string_view kWalkSeparatorSql = "char(31)";

}  // namespace tallow::auto_extraction
