// Transparent gzip decoding of a response body.
#pragma once

#include <memory>

#include "net/http_body.h"

namespace pw {

/// Wraps a body sent with "Content-Encoding: gzip" so that reads give the
/// decoded bytes. Members written one after another decode as one stream;
/// an empty body decodes to nothing. Damaged data fails the read with a
/// text starting "gzip: "; a stream that stops inside a member fails with
/// "unexpected EOF".
std::unique_ptr<HttpBody> gunzipBody(std::unique_ptr<HttpBody> raw);

}  // namespace pw
