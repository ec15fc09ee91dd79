#include "install/journal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pw {
namespace {

TEST(Journal, RoundTripsBothKinds) {
  Journal plugin;
  plugin.FullName = "Zażółć-Mod";
  plugin.HadOld = true;
  Journal loader;
  loader.IsLoader = true;
  loader.PackageRoot = "BepInExPack";
  loader.Items = {{.IsFolder = true, .Relative = "BepInEx"},
                  {.IsFolder = false, .Relative = "winhttp.dll", .HadOld = true},
                  {.IsFolder = false, .Relative = "a\nb c.txt", .HadOld = false}};
  for (const Journal& journal : {plugin, loader}) {
    EXPECT_EQ(decodeJournal(encodeJournal(journal)), journal);
  }
}

TEST(Journal, AFileCutShortOrForeignIsNoJournal) {
  Journal loader;
  loader.IsLoader = true;
  loader.Items = {{.IsFolder = false, .Relative = "winhttp.dll", .HadOld = true}};
  const std::string whole = encodeJournal(loader);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(decodeJournal(whole.substr(0, size)), std::nullopt) << size;
  }
  EXPECT_EQ(decodeJournal(whole + "x"), std::nullopt);
  using namespace std::string_view_literals;
  EXPECT_EQ(decodeJournal("pakwright-journal 2\0plugin\0A\0old\0end\0"sv), std::nullopt);
  EXPECT_EQ(decodeJournal("pakwright-journal 1\0plugin\0A\0maybe\0end\0"sv), std::nullopt);
  EXPECT_NE(decodeJournal("pakwright-journal 1\0plugin\0A\0old\0end\0"sv), std::nullopt);
}

}  // namespace
}  // namespace pw
