// A streaming JSON reader (RFC 8259): readJsonValue pulls the first JSON
// value of a byte stream and checks its syntax (JsonCursor, in
// json_cursor.h, then walks the checked text); and the writer of strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/byte_source.h"
#include "util/error.h"

namespace pw {

/// Arrays and objects may nest this deep; the outermost counts as 1.
inline constexpr std::size_t kJsonMaxDepth = 10'000;

/// Reads the first JSON value from `source` and returns its text, checked
/// for syntax, with the white space outside strings left out. Reads no further than
/// that value needs: a value that ends with a closing bracket, a quote or a
/// literal's last letter ends there; a number ends at the first byte after
/// it (which is read but not examined) or at the end of the stream.
/// Memory grows with the value's tokens, not with the white space between
/// them; there is no size limit.
///
/// Errors: "EOF" when the stream holds only white space; "unexpected EOF"
/// when it ends inside the value; "exceeded max depth" past kJsonMaxDepth;
/// otherwise a syntax error such as
/// "invalid character '<' looking for beginning of value" (the character
/// quoted as in C: '\n', '\x00', '\ufeff' for characters past ASCII,
/// '\xff' for bytes that are not UTF-8). Errors of `source` come unchanged.
[[nodiscard]] Result<std::string> readJsonValue(ByteSource& source);

/// Appends `text` as a JSON string: quoted, with quotes, backslashes and
/// control characters escaped, every other byte as it stands.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace pw
