// A response body as the HTTP client hands it out: a stream of decoded bytes.
#pragma once

#include "util/byte_source.h"

namespace pw {

/// A response body, read as a stream of decoded bytes; 0 from read means
/// the body has ended. A read fails when the connection breaks, the body
/// ends before its announced length ("unexpected EOF") or the call's
/// deadline passes. Destroying it closes it.
using HttpBody = ByteSource;

}  // namespace pw
