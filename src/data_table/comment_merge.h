#pragma once
// A field comment's human text and its AI strategy line ("【AI提取】…", kept by the extraction
// strategy features): editing the text never loses or duplicates the line.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::data_table {

// The new text cleaned ("\r\n" as "\n"; lines starting "【AI提取】" dropped; every other line cut
// at ";", each segment trimmed; empty segments and those starting "【AI提取】" or "[AI建议]"
// dropped; the rest joined with "; "), then "\n" and the existing comment's first trimmed line
// that starts with "【AI提取】". Either part alone when the other is missing; none when both are.
// Never fails.
std::optional<std::string> merge_comment_with_ai_strategy_line(
    const std::optional<std::string>& existing, std::string_view new_text);

}  // namespace tallow::data_table
