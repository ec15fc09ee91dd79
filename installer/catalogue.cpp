// fetchModList: the catalogue request to the mod server.
#include "catalogue.h"

#include <string>
#include <utility>

#include "http_client.h"
#include "server_host.h"

namespace pw {

namespace {

// The reader pulls through ByteSource so that it can be tested without HTTP.
// A response without a body reads as an empty one.
class BodySource final : public ByteSource {
 public:
  explicit BodySource(HttpBody* body) : body_(body) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (body_ == nullptr) return 0;
    return body_->read(buffer, size);
  }

 private:
  HttpBody* body_;
};

}  // namespace

Result<ModList> fetchModList() {
  const std::string url = std::string("https://") + modServerHost() + "/api/mods";
  Result<HttpResponse> response = httpGet(url, kCatalogueTimeLimit);
  if (!response) return fail(std::move(response.error()));
  // `response` owns the body; leaving this function by any path destroys,
  // and so closes, it after everything else here.
  if (response->Status != 200) {
    return fail("serwer zwrocil kod " + std::to_string(response->Status));
  }
  BodySource source(response->Body.get());
  return decodeModList(source);
}

}  // namespace pw
