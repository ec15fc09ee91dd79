/*
 * Encodes journals, decodes them again and compares the results with the originals. The second
 * test damages a valid encoding and expects nullopt instead of a partly filled journal.
 */
#include "journal.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Journal, RoundTripsBothKinds) {
  Journal plugin;
  plugin.FullName = "Zażółć-Mod";
  plugin.HadOld = true;
  Journal loader;
  loader.IsLoader = true;
  loader.PackageRoot = "BepInExPack";
  // The last name holds a newline and a space, so the encoding cannot use either as a plain
  // separator.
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
  // Sizes run from 0 to one byte short of the whole, so losing just the last byte must be noticed
  // too.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(decodeJournal(whole.substr(0, size)), std::nullopt) << size;
  }
  EXPECT_EQ(decodeJournal(whole + "x"), std::nullopt);
  EXPECT_EQ(decodeJournal(std::string("pakwright-journal 2\0plugin\0A\0old\0end\0", 40)),
            std::nullopt);
  EXPECT_EQ(decodeJournal(std::string("pakwright-journal 1\0plugin\0A\0maybe\0end\0", 41)),
            std::nullopt);
}

}  // namespace
}  // namespace pw
