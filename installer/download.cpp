#include "download.h"

#include <array>
#include <string>

#include "fs.h"
#include "http_client.h"

namespace pw {

Status downloadFile(const std::string& url, const std::string& destPath,
                    std::chrono::milliseconds timeLimit) {
  auto response = httpGet(url, timeLimit);
  if (!response) return fail(response.error());
  // The body is declared before the file, so on every way out the file
  // closes first and the body after it.
  std::unique_ptr<HttpBody> body = std::move(response->body);
  if (response->status != 200) return fail("HTTP " + std::to_string(response->status));

  auto file = File::create(destPath, 0666);
  if (!file) return fail(file.error());

  std::array<char, 32 * 1024> buffer;
  Status copied;
  for (;;) {
    auto n = body->read(buffer.data(), buffer.size());
    if (!n) {
      copied = fail(n.error());
      break;
    }
    if (*n == 0) break;
    if (auto wrote = file->writeAll(buffer.data(), *n); !wrote) {
      copied = fail(wrote.error());
      break;
    }
  }
  file->close();
  body.reset();
  return copied;
}

}  // namespace pw
