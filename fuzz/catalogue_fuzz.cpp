// The catalogue decoder on any bytes. Besides finding crashes, checks that
// the result does not depend on how the body arrives: read whole, and read
// in pieces whose size the input's first byte picks.
#include <cstddef>
#include <cstdint>

#include "catalogue/catalogue_decode.h"
#include "fuzz_support.h"
#include "testing/test_body.h"

namespace {

std::string describe(const pw::Result<pw::ModList>& list) {
  if (!list) return "error: " + list.error().text();
  std::string out = "updatedAt=" + list->UpdatedAt;
  for (const pw::Mod& m : list->Mods) {
    out += "\n" + m.FullName + "|" + m.Name + "|" + m.Owner + "|" + m.Version + "|" +
           m.DownloadURL + "|" + m.Description;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 17 + 1;
  const std::string_view doc = pw::fuzz::asText(data + 1, size - 1);
  pw::testing::StringSource whole{std::string(doc)};
  pw::testing::StringSource cut(std::string(doc), piece);
  const std::string a = describe(pw::decodeModList(whole));
  const std::string b = describe(pw::decodeModList(cut));
  if (a != b) pw::fuzz::failProperty("the result depends on the read size", a + "\n---\n" + b);
  return 0;
}
