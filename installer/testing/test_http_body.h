// For tests: a response body that reads out a string.
#pragma once

#include <algorithm>
#include <string>

#include "net/http_client.h"

namespace pw::testing {

class StringBody final : public HttpBody {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace pw::testing
