#include "install/install_record.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

InstallRecord sampleRecord() {
  InstallRecord record;
  record.put(
      {PackageKind::Loader,
       "BepInEx-BepInExPack",
       "5.4.2100",
       "https://example.com/a.zip",
       std::string(64, 'a'),
       {{"winhttp.dll", 25'600, 1'700'000'000'123'456'789}, {"BepInEx/core/BepInEx.dll", 0, -5}}});
  record.put({PackageKind::Mod,
              "Owner-\"Quoted\\Name\x01",
              "1.0",
              "http://x/\xc5\x81\xc3\xb3"
              "dz.zip",
              "",
              {{"sub/\xc5\xbc\xc3\xb3\xc5\x82w.dll", 18'446'744'073'709'551'615u, 0}}});
  record.put({PackageKind::Mod, "Owner-Empty", "", "", "", {}});
  return record;
}

bool samePackages(const InstallRecord& a, const InstallRecord& b) {
  if (a.Packages.size() != b.Packages.size()) return false;
  for (std::size_t i = 0; i < a.Packages.size(); ++i) {
    const RecordedPackage& x = a.Packages[i];
    const RecordedPackage& y = b.Packages[i];
    if (x.Kind != y.Kind || x.FullName != y.FullName || x.Version != y.Version ||
        x.DownloadURL != y.DownloadURL || x.Sha256 != y.Sha256 || x.Files.size() != y.Files.size())
      return false;
    for (std::size_t j = 0; j < x.Files.size(); ++j) {
      if (x.Files[j].Path != y.Files[j].Path || x.Files[j].Size != y.Files[j].Size ||
          x.Files[j].ModifiedTime != y.Files[j].ModifiedTime)
        return false;
    }
  }
  return true;
}

TEST(InstallRecord, ReadsBackWhatItWrote) {
  const InstallRecord record = sampleRecord();
  EXPECT_TRUE(samePackages(decodeInstallRecord(encodeInstallRecord(record)), record));
  EXPECT_TRUE(samePackages(decodeInstallRecord(encodeInstallRecord({})), {}));
}

TEST(InstallRecord, AnythingElseReadsAsEmpty) {
  const std::string good = encodeInstallRecord(sampleRecord());
  ASSERT_EQ(decodeInstallRecord(good).Packages.size(), 3u);
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() / 2),
      "null",
      "[]",
      R"({"packages":[]})",
      R"({"format":2,"packages":[]})",
      R"({"format":"1","packages":[]})",
      R"({"format":1,"packages":[{"kind":"other","fullName":"A"}]})",
      R"({"format":1,"packages":[{"kind":"mod","fullName":""}]})",
      R"({"format":1,"packages":[{"kind":"mod","fullName":"A","files":[{"path":"a","size":-1}]}]})",
      R"({"format":1,"packages":[{"kind":"mod","fullName":"A","files":[{"path":"a","size":1.5}]}]})",
      R"({"format":1,"packages":[{"kind":"mod","fullName":"A","version":3}]})",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(decodeInstallRecord(text).Packages.empty()) << text;
  }
}

TEST(InstallRecord, PackagesAreKeptPerKindAndName) {
  InstallRecord record = sampleRecord();
  record.put({PackageKind::Mod, "BepInEx-BepInExPack", "2", "", "", {}});
  record.put({PackageKind::Mod, "Owner-Empty", "9", "", "", {}});
  ASSERT_EQ(record.Packages.size(), 4u);
  EXPECT_EQ(record.find(PackageKind::Loader, "BepInEx-BepInExPack")->Version, "5.4.2100");
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-Empty")->Version, "9");
  EXPECT_EQ(record.find(PackageKind::Mod, "owner-empty"), nullptr);
  record.erase(PackageKind::Mod, "Owner-Empty");
  EXPECT_EQ(record.find(PackageKind::Mod, "Owner-Empty"), nullptr);
  EXPECT_NE(record.find(PackageKind::Mod, "BepInEx-BepInExPack"), nullptr);
}

}  // namespace
}  // namespace pw
