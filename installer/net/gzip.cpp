/*
 * Decodes gzip on demand: each read pulls compressed bytes from the wrapped body into in_ when
 * zlib has used up the last ones, and inflates straight into the caller's buffer. Two flags,
 * rawEnded_ and betweenMembers_, together tell a proper end from a cut stream.
 */
#include "net/gzip.h"

#include <zlib.h>

#include <array>
#include <string>

namespace pw {
namespace {

class GunzipBody final : public HttpBody {
 public:
  explicit GunzipBody(std::unique_ptr<HttpBody> raw) : raw_(std::move(raw)) {
    // 16 + MAX_WBITS: expect the gzip header and trailer, not a zlib one.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GunzipBody() override {
    if (ok_) inflateEnd(&z_);
  }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (!ok_) return fail("gzip: cannot start the decoder");
    if (size == 0 || done_) return 0;
    for (;;) {
      if (z_.avail_in == 0 && !rawEnded_) {
        auto n = raw_->read(in_.data(), in_.size());
        if (!n) return fail(n.error());
        if (*n == 0) {
          rawEnded_ = true;
        } else {
          z_.next_in = reinterpret_cast<Bytef*>(in_.data());
          z_.avail_in = static_cast<uInt>(*n);
        }
      }
      if (z_.avail_in == 0 && rawEnded_) {
        // Ending between members (or before the first) is a clean end.
        if (betweenMembers_) {
          done_ = true;
          return 0;
        }
        return fail(Error("unexpected EOF", ErrorKind::Transient));
      }
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = static_cast<uInt>(size);
      int rc = inflate(&z_, Z_NO_FLUSH);
      std::size_t produced = size - z_.avail_out;
      if (rc == Z_STREAM_END) {
        betweenMembers_ = true;
        // The reset zeroes total_in but leaves next_in and avail_in alone, so bytes of a following
        // member already in in_ are decoded next.
        inflateReset(&z_);
      } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        // A call that neither took nor gave bytes since the reset leaves the flag set; one header
        // byte is enough to clear it, and an end after that is an error.
        if (z_.total_in > 0 || produced > 0) betweenMembers_ = false;
      } else {
        return fail(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
      }
      // Header bytes or an empty member can yield no output; returning 0 then would read as the
      // end of the body, so the loop goes on.
      if (produced > 0) return produced;
    }
  }

 private:
  std::unique_ptr<HttpBody> raw_;
  z_stream z_{};
  bool ok_ = false;
  bool rawEnded_ = false;
  bool betweenMembers_ = true;
  bool done_ = false;
  std::array<char, 32 * 1024> in_{};
};

}  // namespace

std::unique_ptr<HttpBody> gunzipBody(std::unique_ptr<HttpBody> raw) {
  return std::make_unique<GunzipBody>(std::move(raw));
}

}  // namespace pw
