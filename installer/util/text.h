// Unicode text rules on UTF-8 strings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pw {

/// True for the code points Unicode counts as white space (White_Space
/// property): tab, line feed, vertical tab, form feed, carriage return,
/// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
/// U+205F, U+3000.
bool isUnicodeSpace(char32_t c);

/// Removes Unicode white space at both ends. Invalid UTF-8 is left as it is.
std::string trimSpace(std::string_view text);

/// Lower-cases with the Unicode simple lower-case mapping, character by
/// character. Bytes that are not valid UTF-8 are kept as they are.
std::string toLowerSimple(std::string_view text);

/// True when the two texts are equal under Unicode simple case folding.
bool equalFoldSimple(std::string_view a, std::string_view b);

/// `text` as it may be shown on a console: in double quotes, with quotes
/// and backslashes escaped by a backslash and control characters as \xNN,
/// so that no byte of it can steer the console.
std::string quotedText(std::string_view text);

/// `time` in UTC to the second, as ISO 8601 writes it: "2026-12-14T15:13:09Z".
std::string utcTimeText(std::chrono::system_clock::time_point time);

}  // namespace pw
