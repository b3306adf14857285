// The rows of a run as JSON Lines, for programs: one object per row, English keys, numbers as
// numbers, the totals as the last object.
#pragma once

#include <string>
#include <string_view>

#include "app/batch_run.h"

namespace kv {

/// Text as a JSON string with its quotes: '"', '\\' and the control characters below 0x20
/// escaped (\b \f \n \r \t, the others as \u00XX); every byte that is not part of valid UTF-8
/// (a stray continuation byte, a truncated or overlong sequence, a surrogate, a code point above
/// U+10FFFF) becomes U+FFFD, so that the line is valid UTF-8 whatever a file's name holds.
std::string JsonString(std::string_view Text);

/// One row as a JSON object on one line, ending in '\n':
///   {"type":"file","input":…,"output":…,"status":"written"|"exists"|"skipped"|"failed",
///    "reason":…,"original_bytes":…,"optimized_bytes":…,"reduction_percent":…,"score":…,
///    "quality":…,"target_missed":…,"width":…}
/// Numbers that do not apply are null; the reduction has two decimals, the score four; both
/// are written with a point whatever the locale.
std::string JsonRow(const TBatchRow& Row);

/// The totals as the last object: {"type":"totals","written":…,"skipped":…,"failed":…,
/// "aborted":…,"original_bytes":…,"optimized_bytes":…,"saved_bytes":…,"reduction_percent":…,
/// "score":…}, ending in '\n'.
std::string JsonTotals(const TBatchSummary& Summary);

}  // namespace kv
