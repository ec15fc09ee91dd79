#include "util/pe_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pw {
namespace {

void put(std::string& out, std::size_t at, std::uint32_t value, int size) {
  if (out.size() < at + size) out.resize(at + size, '\0');
  for (int i = 0; i < size; ++i) out[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The smallest PE32+ image with a version resource, laid out as a linker
// does: headers, then one section ".rsrc" at address 0x1000 from file
// offset 0x200 holding the resource tree (type 16, name 1, language 0x415)
// and the VS_VERSIONINFO block.
struct TinyPe {
  std::uint32_t versionHigh = 0x00010002;  // 1.2
  std::uint32_t versionLow = 0x00030000;   // 3.0
  std::uint32_t resourceType = 16;
  std::uint32_t signature = 0xFEEF04BD;

  std::string bytes() const {
    std::string pe;
    put(pe, 0, 0x5A4D, 2);     // "MZ"
    put(pe, 0x3C, 0x40, 4);    // e_lfanew
    put(pe, 0x40, 0x4550, 4);  // "PE\0\0"
    put(pe, 0x44, 0x8664, 2);  // machine
    put(pe, 0x46, 1, 2);       // one section
    put(pe, 0x54, 240, 2);     // optional header's size
    const std::size_t opt = 0x58;
    put(pe, opt, 0x20B, 2);                 // PE32+
    put(pe, opt + 108, 16, 4);              // data directories
    put(pe, opt + 112 + 2 * 8, 0x1000, 4);  // resource table address
    put(pe, opt + 112 + 2 * 8 + 4, 0x100, 4);
    const std::size_t section = opt + 240;
    const std::string name = ".rsrc";
    for (std::size_t i = 0; i < name.size(); ++i) put(pe, section + i, name[i], 1);
    put(pe, section + 8, 0x100, 4);    // virtual size
    put(pe, section + 12, 0x1000, 4);  // virtual address
    put(pe, section + 16, 0x100, 4);   // raw size
    put(pe, section + 20, 0x200, 4);   // raw offset

    const std::size_t rsrc = 0x200;
    // Each directory: 16 bytes, then one id entry.
    auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
      put(pe, rsrc + at + 14, 1, 2);
      put(pe, rsrc + at + 16, id, 4);
      put(pe, rsrc + at + 20, target, 4);
    };
    directory(0x00, resourceType, 0x80000018);
    directory(0x18, 1, 0x80000030);
    directory(0x30, 0x415, 0x48);
    put(pe, rsrc + 0x48, 0x1058, 4);  // the block's address
    put(pe, rsrc + 0x4C, 92, 4);      // and size
    const std::size_t info = rsrc + 0x58;
    put(pe, info, 92, 2);
    put(pe, info + 2, 52, 2);
    const std::string key = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i) put(pe, info + 6 + 2 * i, key[i], 2);
    put(pe, info + 40, signature, 4);
    put(pe, info + 48, versionHigh, 4);
    put(pe, info + 52, versionLow, 4);
    put(pe, rsrc + 0xFF, 0, 1);  // the section's last byte
    return pe;
  }
};

TEST(PeVersion, ReadsTheFixedFileVersion) {
  EXPECT_EQ(readPeFileVersion(TinyPe{}.bytes()).value(), "1.2.3");
  TinyPe fourParts{.versionHigh = 0x0002000A, .versionLow = 0xFFFF0007};
  EXPECT_EQ(readPeFileVersion(fourParts.bytes()).value(), "2.10.65535.7");
}

TEST(PeVersion, FailsForWhatIsNoVersionedProgram) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", "to nie jest program Windows (plik PE)"},
      {"MZ not really", "to nie jest program Windows (plik PE)"},
      {TinyPe{.resourceType = 3}.bytes(), "program nie ma zasobu wersji"},
      {TinyPe{.signature = 0}.bytes(), "uszkodzony zasob wersji programu"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = readPeFileVersion(c.bytes);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(PeVersion, ACutOffFileFailsWithoutReadingPastItsEnd) {
  // Cut anywhere before the fixed part's end, the file fails; cut after it
  // (in the rest of the section), what is needed is all there.
  const std::string whole = TinyPe{}.bytes();
  const std::size_t needed = 0x200 + 0x58 + 40 + 52;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Result<std::string> got = readPeFileVersion(whole.substr(0, size));
    EXPECT_EQ(got.has_value(), size >= needed) << size;
    if (got) {
      EXPECT_EQ(*got, "1.2.3") << size;
    }
  }
}

TEST(PeVersion, OffsetsPointingAnywhereFail) {
  // Each four-byte field of the headers and the tree set to a large value
  // in turn: a wrong offset is an error, never a read past the end.
  const std::string whole = TinyPe{}.bytes();
  for (std::size_t at = 0; at + 4 <= 0x200 + 0x58; at += 2) {
    std::string bad = whole;
    put(bad, at, 0xFFFFFFF0u, 4);
    Result<std::string> got = readPeFileVersion(bad);
    if (got) {
      EXPECT_EQ(*got, "1.2.3") << at;
    }
  }
}

}  // namespace
}  // namespace pw
