// A response body as the HTTP client hands it out: a stream of decoded bytes.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace pw {

/// A response body, read as a stream. Destroying it closes it.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  /// Reads up to `size` decoded bytes; 0 means the body has ended. Fails
  /// when the connection breaks, the body ends before its announced length
  /// ("unexpected EOF") or the call's deadline passes.
  [[nodiscard]] virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

}  // namespace pw
