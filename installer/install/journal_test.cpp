/*
 * Checks that a journal survives encoding and decoding unchanged, that damaged or malformed texts
 * give nullopt, and that both "pakwright-journal 1" forms are read into today's folder and item
 * steps. The hand-written texts carry the sv suffix because they hold NUL bytes, at which a plain
 * C string would end.
 */
#include "install/journal.h"

#include <gtest/gtest.h>

#include <string_view>

#include "util/path.h"

// Designated initializers leave the rest to the defaults; g++ 12 warns.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pw {
namespace {

using namespace std::string_view_literals;

Journal sample() {
  Journal journal;
  // The flags cover a folder that is replaced, one that is new and one that is removed, the last
  // with an empty staged path.
  journal.Folders = {{"BepInEx/plugins/Zażółć-Mod", "new/plugins", "aside/0", true, true},
                     {"BepInEx/patchers/Zażółć-Mod", "new/patchers", "aside/1", false, true},
                     {"BepInEx/core/Zażółć-Mod", "", "aside/2", true, false}};
  journal.Items = {
      {.IsFolder = true, .Relative = "BepInEx/config"},
      {.Relative = "BepInEx/config/a.cfg", .Staged = "new/config/a.cfg", .HadOld = true},
      {.Relative = "a\nb c.txt", .Staged = "new/x", .HadOld = false}};
  return journal;
}

TEST(Journal, RoundTrips) {
  EXPECT_EQ(decodeJournal(encodeJournal(sample())), sample());
  EXPECT_EQ(decodeJournal(encodeJournal({})), Journal{});
}

TEST(Journal, AFileCutShortOrForeignIsNoJournal) {
  const std::string whole = encodeJournal(sample());
  // The longest prefix tried lacks just the NUL after "end", so even that one missing byte must be
  // noticed.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(decodeJournal(whole.substr(0, size)), std::nullopt) << size;
  }
  EXPECT_EQ(decodeJournal(whole + "x"), std::nullopt);
  EXPECT_EQ(decodeJournal("pakwright-journal 2\0swap\0A\0new\0old\0old\0maybe\0end\0"sv),
            std::nullopt);
  EXPECT_EQ(decodeJournal("pakwright-journal 2\0file\0A\0\0old\0end\0"sv), std::nullopt);
  EXPECT_EQ(decodeJournal("pakwright-journal 1\0plugin\0A\0maybe\0end\0"sv), std::nullopt);
  // An empty journal is valid, so it is the header's number that must be refused here.
  EXPECT_EQ(decodeJournal("pakwright-journal 3\0end\0"sv), std::nullopt);
}

// A run of the earlier version that died mid-swap is put back by this one.
TEST(Journal, ReadsTheEarlierVersionsSwaps) {
  Journal plugin;
  // The old text names just "A"; the decoder itself has to supply the parent folders and the
  // places "new" and "old".
  plugin.Folders = {{joinPath({"BepInEx", "plugins", "A"}), "new", "old", true, true}};
  EXPECT_EQ(decodeJournal("pakwright-journal 1\0plugin\0A\0old\0end\0"sv), plugin);
  Journal loader;
  loader.Items = {{.IsFolder = true, .Relative = "BepInEx"},
                  {.Relative = "winhttp.dll",
                   .Staged = joinPath({"new", "Pack", "winhttp.dll"}),
                   .HadOld = true}};
  EXPECT_EQ(
      decodeJournal(
          "pakwright-journal 1\0loader\0Pack\0folder\0BepInEx\0file\0winhttp.dll\0old\0end\0"sv),
      loader);
}

}  // namespace
}  // namespace pw
