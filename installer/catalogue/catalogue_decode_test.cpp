/*
 * Feeds catalogue documents to decodeModList and checks either the decoded list, flattened to a
 * line of text, or the error it gives. Two tables hold the small documents, accepted and rejected,
 * and cover the rules for keys, nulls, duplicates and types. The later tests build documents that
 * reach the nesting, byte and entry limits, mostly from both sides of the boundary. Most documents
 * pass through a helper that reads them from a string, while the exact byte limit uses a source
 * that makes its bytes on demand. The tests share no state and can run in any order.
 */
#include "catalogue/catalogue_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_body.h"
#include "testing/test_mod.h"

namespace pw {
namespace {

using testing::StringSource;
using testing::testMod;

// The source lives only for this call, which is enough: the decoder collects the text itself and
// fills strings that the returned list owns.
Result<ModList> decode(const std::string& doc) {
  StringSource source(doc);
  return decodeModList(source);
}

// Flattens a list so that two lists compare as strings and a mismatch prints both in full. Entries
// keep their order, so a moved or lost entry changes the text. A field added to the records has to
// be added here too, or the comparisons will not notice it.
std::string show(const ModList& list) {
  std::string s = "updatedAt=" + list.UpdatedAt + " installer={" + list.Installer.Version + "|" +
                  list.Installer.DownloadURL + "|" + list.Installer.Sha256 + "}";
  for (const Mod& m : list.Mods) {
    // A missing size prints as "-" and a size of zero as "0", so the "archive checks" case can
    // tell an absent or null size from a real 0.
    s += " {" + m.FullName + "|" + m.Name + "|" + m.Owner + "|" + m.Version + "|" + m.DownloadURL +
         "|" + m.Description + "|" + m.Sha256 + "|" +
         (m.Size ? std::to_string(*m.Size) : std::string("-")) + "}";
  }
  return s;
}

// The defaults equal what the decoder leaves when "updatedAt" and "installer" are absent, so a
// case names only what its document sets. The arguments follow the record's field order, hence the
// "" before an installer.
ModList listOf(std::vector<Mod> mods, std::string updatedAt = "", InstallerRelease installer = {}) {
  return ModList{std::move(mods), std::move(updatedAt), std::move(installer)};
}

TEST(CatalogueDecodeTest, Accepts) {
  const Mod full = testMod({.FullName = "BepInEx-BepInExPack",
                            .Name = "BepInExPack",
                            .Owner = "BepInEx",
                            .Version = "5.4.2100",
                            .DownloadURL = "https://example.com/p.zip",
                            .Description = "Zażółć \U0001F600"});

  // The largest size in the table, 18446744073709551615, is 2^64 - 1, the top of the 64-bit range;
  // the table of rejected documents takes the next number up.
  struct Case {
    const char* what;
    std::string doc;
    ModList want;
  } cases[] = {
      {"empty mods", R"({"mods":[]})", listOf({})},
      {"top-level null", " null", listOf({})},
      {"no mods key", R"({"updatedAt":"2025-01-01"})", listOf({}, "2025-01-01")},
      {"mods null", R"({"mods":null,"updatedAt":null})", listOf({})},
      {"every field",
       R"({"updatedAt":"t","mods":[{"fullName":"BepInEx-BepInExPack","name":"BepInExPack",)"
       R"("owner":"BepInEx","version":"5.4.2100","downloadUrl":"https://example.com/p.zip",)"
       R"("description":"Za\u017c\u00f3\u0142\u0107 \ud83d\ude00"}]})",
       listOf({full}, "t")},
      {"keys in any letter case",
       R"({"MODS":[{"FULLNAME":"a","Version":"1"},{"fullname":"b","VERSION":"2"}],"UpdatedAt":"u"})",
       listOf(
           {testMod({.FullName = "a", .Version = "1"}), testMod({.FullName = "b", .Version = "2"})},
           "u")},
      {"key folding beyond ASCII", "{\"mod\\u017f\":[{\"fullName\":\"a\"}]}",
       listOf({testMod({.FullName = "a"})})},
      {"near-miss keys skipped", R"({"mods":[{"full_name":"x","fullName ":"y","versions":"z"}]})",
       listOf({Mod{}})},
      {"null entry kept in place", R"({"mods":[{"fullName":"a"},null,{"fullName":"c"}]})",
       listOf({testMod({.FullName = "a"}), Mod{}, testMod({.FullName = "c"})})},
      {"null field stays empty", R"({"mods":[{"fullName":"a","version":null}]})",
       listOf({testMod({.FullName = "a"})})},
      {"empty entries kept", R"({"mods":[{},{"fullName":"","downloadUrl":""}]})",
       listOf({Mod{}, Mod{}})},
      {"unknown keys with any value",
       R"({"x":{"mods":[1]},"mods":[{"deps":[["a",{"b":[]}],1e9],"fullName":"a","n":-1.5,)"
       R"("t":true,"f":false,"z":null,"o":{"version":7}}],"y":[{}]})",
       listOf({testMod({.FullName = "a"})})},
      {"later duplicate wins", R"({"mods":[{"version":"1","fullName":"a","version":"2"}]})",
       listOf({testMod({.FullName = "a", .Version = "2"})})},
      {"later null duplicate empties", R"({"mods":[{"version":"1","version":null}]})",
       listOf({Mod{}})},
      {"later mods replaces",
       R"({"mods":[{"fullName":"a"},{"fullName":"b"}],"mods":[{"fullName":"c"}]})",
       listOf({testMod({.FullName = "c"})})},
      {"bytes after the value ignored",
       R"({"mods":[{"fullName":"a"}]} {"mods":[{"fullName":"b"}]})",
       listOf({testMod({.FullName = "a"})})},
      {"html after the value ignored", "{\"mods\":[]}\n<html>", listOf({})},
      {"archive checks",
       R"({"mods":[{"fullName":"a","SHA256":"AbC","size":12},{"size":null},)"
       R"({"Size":0},{"size":18446744073709551615,"sha256":null}]})",
       listOf({testMod({.FullName = "a", .Sha256 = "AbC", .Size = 12}), Mod{}, testMod({.Size = 0}),
               testMod({.Size = 18446744073709551615u})})},
      {"installer",
       R"({"installer":{"version":"1.2.0","downloadUrl":"https://x/p.exe","sha256":"ab"},)"
       R"("mods":[]})",
       listOf({}, "", {"1.2.0", "https://x/p.exe", "ab"})},
      {"installer keys in any letter case, unknown ones skipped",
       R"({"INSTALLER":{"Version":"2","DOWNLOADURL":"u","notes":[1,{}],"sha256":null}})",
       listOf({}, "", {"2", "u", ""})},
      {"installer null", R"({"installer":null,"mods":[{"fullName":"a"}]})", listOf({testMod({.FullName = "a"})})},
      {"later installer replaces whole",
       R"({"installer":{"version":"1","downloadUrl":"u"},"installer":{"version":"2"}})",
       listOf({}, "", {"2", "", ""})},
      {"invalid UTF-8 replaced", "{\"mods\":[{\"fullName\":\"a\xFF\",\"version\":\"\\udc00\"}]}",
       listOf({testMod({.FullName = "a\uFFFD", .Version = "\uFFFD"})})},
  };
  for (const Case& c : cases) {
    Result<ModList> got = decode(c.doc);
    // Ends the test at the first document that is refused, since the next line reads the value of
    // the result.
    ASSERT_TRUE(got) << c.what << ": " << got.error().text();
    EXPECT_EQ(show(*got), show(c.want)) << c.what;
  }
}

// Paths in the messages use the decoder's own spelling of a key, so "MODS" and "DownloadURL" are
// reported as mods[0].downloadUrl. A size has to be plain digits to its end: 1e3 is refused
// although it equals 1000, because parsing stops at the e, and 1.5 stops at the point. An empty or
// blank document gives "EOF", one that breaks off inside a value "unexpected EOF".
TEST(CatalogueDecodeTest, Rejects) {
  struct Case {
    // There is no separate case name: the document itself labels a failure. The wanted text is the
    // whole message, so a change of wording in the decoder has to be made here as well.
    std::string doc, want;
  } cases[] = {
      {"", "EOF"},
      {"\r\n", "EOF"},
      {R"({"mods":[{"fullName":"a")", "unexpected EOF"},
      {"\xEF\xBB\xBF{\"mods\":[]}", "invalid character '\\ufeff' looking for beginning of value"},
      {"<html><body>502</body></html>", "invalid character '<' looking for beginning of value"},
      {R"([{"fullName":"a"}])", "json: cannot decode array into value of type ModList"},
      {R"("mods")", "json: cannot decode string into value of type ModList"},
      {"42", "json: cannot decode number into value of type ModList"},
      {"true", "json: cannot decode boolean into value of type ModList"},
      {R"({"updatedAt":5,"mods":[]})",
       "json: cannot decode number into ModList.updatedAt of type string"},
      {R"({"mods":{}})", "json: cannot decode object into ModList.mods of type array of Mod"},
      {R"({"mods":"a"})", "json: cannot decode string into ModList.mods of type array of Mod"},
      {R"({"mods":[{},1]})", "json: cannot decode number into ModList.mods[1] of type Mod"},
      {R"({"mods":[[]]})", "json: cannot decode array into ModList.mods[0] of type Mod"},
      {R"({"mods":[{},{},{"version":1.0}]})",
       "json: cannot decode number into ModList.mods[2].version of type string"},
      {R"({"mods":[{"name":false}]})",
       "json: cannot decode boolean into ModList.mods[0].name of type string"},
      {R"({"mods":[{"owner":{}}]})",
       "json: cannot decode object into ModList.mods[0].owner of type string"},
      {R"({"mods":[{"description":[]}]})",
       "json: cannot decode array into ModList.mods[0].description of type string"},
      {R"({"MODS":[{"DownloadURL":1}]})",
       "json: cannot decode number into ModList.mods[0].downloadUrl of type string"},
      {R"({"mods":[{"sha256":1}]})",
       "json: cannot decode number into ModList.mods[0].sha256 of type string"},
      {R"({"mods":[{"size":"12"}]})",
       "json: cannot decode string into ModList.mods[0].size of type uint64"},
      {R"({"mods":[{"size":-1}]})",
       "json: cannot decode number -1 into ModList.mods[0].size of type uint64"},
      {R"({"mods":[{},{"size":1.5}]})",
       "json: cannot decode number 1.5 into ModList.mods[1].size of type uint64"},
      {R"({"mods":[{"size":1e3}]})",
       "json: cannot decode number 1e3 into ModList.mods[0].size of type uint64"},
      {R"({"mods":[{"size":18446744073709551616}]})",
       "json: cannot decode number 18446744073709551616 into ModList.mods[0].size of type "
       "uint64"},
      {R"({"installer":"https://x/p.exe"})",
       "json: cannot decode string into ModList.installer of type Installer"},
      {R"({"installer":[]})", "json: cannot decode array into ModList.installer of type Installer"},
      {R"({"installer":{"version":1.2}})",
       "json: cannot decode number into ModList.installer.version of type string"},
      {R"({"Installer":{"DownloadUrl":true}})",
       "json: cannot decode boolean into ModList.installer.downloadUrl of type string"},
      {R"({"installer":{"sha256":{}},"mods":[]})",
       "json: cannot decode object into ModList.installer.sha256 of type string"},
      // The first mismatch in document order is the one reported.
      {R"({"mods":[{"fullName":1}],"updatedAt":2})",
       "json: cannot decode number into ModList.mods[0].fullName of type string"},
      {R"({"updatedAt":2,"mods":[{"fullName":1}]})",
       "json: cannot decode number into ModList.updatedAt of type string"},
      // A mismatch after an earlier valid "mods" still fails the whole.
      {R"({"mods":[{"fullName":"a"}],"mods":7})",
       "json: cannot decode number into ModList.mods of type array of Mod"},
      // Syntax is checked over the whole value before any field.
      {R"({"updatedAt":5,"mods":[}])", "invalid character '}' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    Result<ModList> got = decode(c.doc);
    // The streamed text is evaluated only when the assertion fails, which is when the result does
    // hold a list to show.
    ASSERT_FALSE(got) << c.doc << " gave " << show(*got);
    EXPECT_EQ(got.error().text(), c.want) << c.doc;
  }
}

TEST(CatalogueDecodeTest, DeepUnknownValueIsSkipped) {
  // Nesting up to the limit inside a key that nothing reads: the top-level
  // object is depth 1, so 9,999 arrays fit.
  const std::size_t inner = kJsonMaxDepth - 1;
  // The "mods" key comes after the deep value, so finding its entry proves that the skip ended at
  // the matching bracket and not earlier or later.
  const std::string doc = "{\"x\":" + std::string(inner, '[') + std::string(inner, ']') +
                          ",\"mods\":[{\"fullName\":\"a\"}]}";
  Result<ModList> got = decode(doc);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(show(*got), show(listOf({testMod({.FullName = "a"})})));

  // One more array makes the nesting 10,001 deep, counting the top-level object. The key is still
  // one that nothing reads, so the limit holds for skipped values too.
  const std::string deeper =
      "{\"x\":" + std::string(inner + 1, '[') + std::string(inner + 1, ']') + "}";
  Result<ModList> fails = decode(deeper);
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error().text(), "exceeded max depth");
}

// A document made of a head, `blanks` spaces and a tail, produced as it is
// read, so that a test of the size limit holds none of it.
class PaddedSource final : public ByteSource {
 public:
  PaddedSource(std::string head, std::size_t blanks, std::string tail)
      : head_(std::move(head)), blanks_(blanks), tail_(std::move(tail)) {}
  // Fills as much of the buffer as the document still has bytes for and returns 0 once it is used
  // up. A single call may cross from the head into the blanks and on into the tail.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t total = head_.size() + blanks_ + tail_.size();
    std::size_t n = 0;
    for (; n < size && pos_ < total; ++n, ++pos_) {
      // The position runs over the three parts as if they were one string. With a head of 3 bytes
      // and 2 blanks, positions 0 to 2 come from the head, 3 and 4 are spaces, and 5 is the first
      // byte of the tail.
      if (pos_ < head_.size()) {
        buffer[n] = head_[pos_];
      } else if (pos_ < head_.size() + blanks_) {
        buffer[n] = ' ';
      } else {
        buffer[n] = tail_[pos_ - head_.size() - blanks_];
      }
    }
    return n;
  }

 private:
  std::string head_;
  std::size_t blanks_;
  std::string tail_;
  // Bytes handed out so far; it never goes back, so a source serves one decode only.
  std::size_t pos_ = 0;
};

TEST(CatalogueDecodeTest, SizeLimit) {
  // The head ends after a comma and the tail begins with the next entry, so the blanks fall
  // between two array elements, where JSON allows any amount of white space.
  const std::string head = R"({"mods":[{"fullName":"a"},)";
  const std::string tail = R"({"fullName":"b"}]})";
  // The head has 26 bytes and the tail 18, so 67,108,864 - 44 = 67,108,820 blanks put the closing
  // brace on the last byte allowed.
  const std::size_t fits = kCatalogueMaxSize - head.size() - tail.size();
  // Exactly the limit passes, even with more bytes behind the document.
  PaddedSource atLimit(head, fits, tail + "trailing text");
  Result<ModList> got = decodeModList(atLimit);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(show(*got), show(listOf({testMod({.FullName = "a"}), testMod({.FullName = "b"})})));

  // One more blank moves the closing brace to the first byte past the limit. The document is
  // otherwise valid, so size is the only reason to refuse it.
  PaddedSource overLimit(head, fits + 1, tail);
  got = decodeModList(overLimit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "lista modow jest za duza (ponad 64 MiB)");
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Builds a catalogue of `count` copies of `entry`: 2 and "{}" give {"mods":[{},{}]}, and a count
// of 0 gives an empty array.
std::string entries(std::size_t count, const std::string& entry) {
  std::string doc = R"({"mods":[)";
  for (std::size_t i = 0; i < count; ++i) doc += (i == 0 ? "" : ",") + entry;
  return doc + "]}";
}

// Checks the cap at 10,000 entries, which pass, and at 10,001, which do not.
TEST(CatalogueDecodeTest, EntryCap) {
  Result<ModList> atCap = decode(entries(kCatalogueMaxEntries, "{}"));
  ASSERT_TRUE(atCap) << atCap.error().text();
  EXPECT_EQ(atCap->Mods.size(), kCatalogueMaxEntries);
  // The sequence holds no room beyond its entries.
  EXPECT_EQ(atCap->Mods.capacity(), atCap->Mods.size());

  // The cap counts array elements whatever they hold, so null entries and empty objects use it up
  // just as filled ones do.
  for (const std::string& entry : {std::string("{}"), std::string("null"),
                                   std::string(R"({"fullName":"a-b","version":"1.0.0"})")}) {
    Result<ModList> over = decode(entries(kCatalogueMaxEntries + 1, entry));
    ASSERT_FALSE(over) << entry;
    EXPECT_EQ(over.error().text(), "lista modow ma za duzo paczek (ponad 10000)");
    // The kind is checked beside the text because the byte limit has to report the same one.
    EXPECT_EQ(over.error().kind(), ErrorKind::TooLarge);
  }
}

TEST(CatalogueDecodeTest, FaultBeforeTheCapIsReportedFirst) {
  // Five entries over the cap, so the document would be refused for its length if the first entry
  // were sound.
  std::string doc = entries(kCatalogueMaxEntries + 5, "{}");
  // The first "{}" in the text is the entry at index 0, as the outer object opens with a key. Only
  // that entry gets the wrong type.
  doc.replace(doc.find("{}"), 2, R"({"version":1})");
  Result<ModList> got = decode(doc);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "json: cannot decode number into ModList.mods[0].version of type string");
}

TEST(CatalogueDecodeTest, SizeLimitIsTooLarge) {
  // White space before the value counts towards the limit: the blanks alone exceed it by one byte,
  // so the "{}" behind them is never reached.
  Result<ModList> got = decode(std::string(kCatalogueMaxSize + 1, ' ') + "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::TooLarge);
}

}  // namespace
}  // namespace pw
