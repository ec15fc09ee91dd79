// The URL parser on any text. Every address that parses formats back to a
// text that parses to the same parts; resolving, redacting and the wire
// form take whatever comes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/url.h"

namespace {

std::string parts(const pw::Url& u) {
  return u.Scheme + "|" + std::to_string(u.HasAuthority) + "|" + std::to_string(u.HasUser) + "|" +
         u.User + "|" + std::to_string(u.HasPassword) + "|" + u.Password + "|" + u.Host + "|" +
         u.Port + "|" + u.Path + "|" + std::to_string(u.HasQuery) + "|" + u.Query + "|" +
         std::to_string(u.HasFragment) + "|" + u.Fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pw::fuzz::asText(data, size);
  auto url = pw::parseUrl(text);
  (void)pw::redactUrl(text);
  if (!url) return 0;

  const std::string formatted = pw::formatUrl(*url);
  auto again = pw::parseUrl(formatted);
  if (!again) {
    pw::fuzz::failProperty("a formatted address does not parse",
                           formatted + "\n" + again.error().text());
  }
  if (parts(*again) != parts(*url)) {
    pw::fuzz::failProperty("a formatted address parses to other parts",
                           parts(*url) + "\n" + parts(*again));
  }

  (void)pw::formatUrl(*url, pw::UserInfo::Remove);
  (void)pw::wireUrl(*url);
  (void)pw::percentDecode(text);
  static const pw::Url base = *pw::parseUrl("https://user:pw@host:8443/a/b/c?q#f");
  if (auto resolved = pw::resolveUrl(base, text)) (void)pw::formatUrl(*resolved);
  return 0;
}
