// For tests and fuzz targets: a response body, or any byte stream, that
// reads out a string in pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "net/http_body.h"
#include "util/byte_source.h"

namespace pw::testing {

/// `data` as a byte stream (a response body or any ByteSource), handed out in
/// reads of at most `piece` bytes so that a reader meets its input cut at
/// any place; then the end or, when `error` is given, that error on every
/// further read.
class PieceStream final : public ByteSource {
 public:
  explicit PieceStream(std::string data,
                       std::size_t piece = std::numeric_limits<std::size_t>::max(),
                       std::string error = "")
      : data_(std::move(data)), piece_(std::max<std::size_t>(piece, 1)), error_(std::move(error)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (pos_ == data_.size() && !error_.empty()) return fail(error_);
    const std::size_t n = std::min({size, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::string error_;
  std::size_t pos_ = 0;
};

/// A response body that reads out a string.
using StringBody = PieceStream;
/// A byte source that reads out a string.
using StringSource = PieceStream;

}  // namespace pw::testing
