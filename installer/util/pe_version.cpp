#include "util/pe_version.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pw {
namespace {

constexpr std::uint32_t kResourceTable = 2;  // the data directories' index
constexpr std::uint32_t kVersionType = 16;   // RT_VERSION
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
// "VS_VERSION_INFO" in UTF-16 with its end, after the 6-byte header, padded
// to 4 bytes: the fixed part starts here.
constexpr std::size_t kFixedInfoOffset = 40;
constexpr std::size_t kFixedInfoSize = 52;
// A resource tree has three levels: type, name, language.
constexpr int kResourceLevels = 3;

// Little-endian reads that fail, rather than read past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  std::optional<std::uint32_t> u16(std::size_t at) const { return read(at, 2); }
  std::optional<std::uint32_t> u32(std::size_t at) const { return read(at, 4); }
  bool holds(std::size_t at, std::size_t size) const {
    return at <= data_.size() && size <= data_.size() - at;
  }

 private:
  std::optional<std::uint32_t> read(std::size_t at, std::size_t size) const {
    if (!holds(at, size)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
      value = value << 8 | static_cast<unsigned char>(data_[at + i]);
    }
    return value;
  }
  std::string_view data_;
};

// The bytes of `data` from `at` on, at most `size` of them; none when `at`
// lies past the end.
std::string_view slice(std::string_view data, std::size_t at, std::size_t size) {
  if (at > data.size()) return {};
  return data.substr(at, size);
}

struct Section {
  std::uint32_t VirtualAddress;
  std::uint32_t RawSize;
  std::uint32_t RawOffset;
};

// Where the image's sections are, and its resource table's address.
struct Image {
  std::vector<Section> Sections;
  std::uint32_t ResourceRva = 0;
};

std::optional<Image> readHeaders(const Bytes& in) {
  if (in.u16(0) != 0x5A4Du) return std::nullopt;  // "MZ"
  const std::optional<std::uint32_t> pe = in.u32(0x3C);
  if (!pe || in.u32(*pe) != 0x00004550u) return std::nullopt;  // "PE\0\0"
  const std::size_t coff = std::size_t{*pe} + 4;
  const std::optional<std::uint32_t> sections = in.u16(coff + 2);
  const std::optional<std::uint32_t> optionalSize = in.u16(coff + 16);
  const std::size_t optional = coff + 20;
  const std::optional<std::uint32_t> magic = in.u16(optional);
  if (!sections || !optionalSize || !magic) return std::nullopt;
  std::size_t directories = 0;
  if (*magic == 0x10Bu) {
    directories = 96;  // PE32
  } else if (*magic == 0x20Bu) {
    directories = 112;  // PE32+
  } else {
    return std::nullopt;
  }
  Image image;
  const std::optional<std::uint32_t> count = in.u32(optional + directories - 4);
  if (!count) return std::nullopt;
  if (*count > kResourceTable) {
    const std::size_t entry = optional + directories + kResourceTable * 8;
    if (entry + 8 > optional + *optionalSize) return std::nullopt;
    const std::optional<std::uint32_t> rva = in.u32(entry);
    if (!rva) return std::nullopt;
    image.ResourceRva = *rva;
  }
  const std::size_t table = optional + *optionalSize;
  for (std::uint32_t i = 0; i < *sections; ++i) {
    const std::size_t at = table + std::size_t{i} * 40;
    const std::optional<std::uint32_t> address = in.u32(at + 12);
    const std::optional<std::uint32_t> rawSize = in.u32(at + 16);
    const std::optional<std::uint32_t> rawOffset = in.u32(at + 20);
    if (!address || !rawSize || !rawOffset) return std::nullopt;
    image.Sections.push_back({*address, *rawSize, *rawOffset});
  }
  return image;
}

// The file offset of an address in the image, with the bytes of its section
// that follow it; nullopt when no section holds it.
std::optional<std::pair<std::size_t, std::size_t>> fileOffset(const Image& image,
                                                              std::uint32_t rva) {
  for (const Section& s : image.Sections) {
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.RawSize) {
      const std::uint32_t into = rva - s.VirtualAddress;
      return std::pair{std::size_t{s.RawOffset} + into, std::size_t{s.RawSize - into}};
    }
  }
  return std::nullopt;
}

// The offset (from the resource table's start) that a directory's entry
// for `id` leads to, or its first entry's when `id` is unset; the flag bit
// stays in it.
std::optional<std::uint32_t> findEntry(const Bytes& in, std::size_t root, std::uint32_t directory,
                                       std::optional<std::uint32_t> id) {
  const std::size_t at = root + directory;
  const std::optional<std::uint32_t> named = in.u16(at + 12);
  const std::optional<std::uint32_t> ids = in.u16(at + 14);
  if (!named || !ids) return std::nullopt;
  for (std::uint32_t i = 0; i < *named + *ids; ++i) {
    const std::size_t entry = at + 16 + std::size_t{i} * 8;
    const std::optional<std::uint32_t> name = in.u32(entry);
    const std::optional<std::uint32_t> target = in.u32(entry + 4);
    if (!name || !target) return std::nullopt;
    if (!id || (i >= *named && *name == *id)) return target;
  }
  return std::nullopt;
}

std::string versionText(std::uint32_t high, std::uint32_t low) {
  std::string text = std::to_string(high >> 16);
  for (std::uint32_t part : {high & 0xFFFF, low >> 16}) {
    text += '.';
    text += std::to_string(part);
  }
  if ((low & 0xFFFF) != 0) {
    text += '.';
    text += std::to_string(low & 0xFFFF);
  }
  return text;
}
}  // namespace

Result<std::string> readPeFileVersion(std::string_view data) {
  const Bytes in(data);
  const std::optional<Image> image = readHeaders(in);
  if (!image) return fail("to nie jest program Windows (plik PE)");
  const std::string noVersion = "program nie ma zasobu wersji";
  const auto table =
      image->ResourceRva == 0 ? std::nullopt : fileOffset(*image, image->ResourceRva);
  if (!table) return fail(noVersion);
  const Bytes resources(slice(data, table->first, table->second));

  // Type RT_VERSION, then its first name and its first language.
  std::uint32_t at = 0;
  for (int level = 0; level < kResourceLevels; ++level) {
    const std::optional<std::uint32_t> next =
        findEntry(resources, 0, at, level == 0 ? std::optional(kVersionType) : std::nullopt);
    const bool last = level + 1 == kResourceLevels;
    if (!next || ((*next & kSubdirectory) != 0) == last) return fail(noVersion);
    at = *next & ~kSubdirectory;
  }
  const std::optional<std::uint32_t> dataRva = resources.u32(at);
  const std::optional<std::uint32_t> dataSize = resources.u32(at + 4);
  const auto block = dataRva ? fileOffset(*image, *dataRva) : std::nullopt;
  const std::string damaged = "uszkodzony zasob wersji programu";
  if (!block || !dataSize || *dataSize > block->second) return fail(damaged);
  const Bytes info(slice(data, block->first, *dataSize));
  if (!info.holds(kFixedInfoOffset, kFixedInfoSize) ||
      info.u32(kFixedInfoOffset) != kFixedInfoSignature) {
    return fail(damaged);
  }
  return versionText(*info.u32(kFixedInfoOffset + 8), *info.u32(kFixedInfoOffset + 12));
}

}  // namespace pw
