#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_console.h"

namespace pw {
namespace {

using testing::CapturedOutput;

TEST(ConsoleTest, LineKindsWriteExactBytes) {
  CapturedOutput out;
  struct Case {
    std::function<void()> print;
    std::string want;
  } cases[] = {
      {[] { printStep(1, 4, "Pobieram liste modow..."); },
       "\033[96m\033[1m  [1/4] Pobieram liste modow...\033[0m\n"},
      {[] { printStep(-3, 9'000'000'000, ""); }, "\033[96m\033[1m  [-3/9000000000] \033[0m\n"},
      {[] { printSuccess("Folder gry: C:\\Gry"); }, "\033[92m  [OK] Folder gry: C:\\Gry\033[0m\n"},
      {[] { printError("x"); }, "\033[91m  [BLAD] x\033[0m\n"},
      {[] { printWarning("  w"); }, "\033[93m  [!]   w\033[0m\n"},
      {[] { printBlankLine(); }, "\n"},
      {[] { writeText("\033[90m  > "); }, "\033[90m  > "},
      {[] {
         printModProgress("Owner-Mod", "1.0.2", "2/3");
         printModOK();
       },
       "\033[90m  [2/3]\033[0m Owner-Mod \033[90mv1.0.2\033[0m\033[92m OK\033[0m\n"},
      {[] {
         printModProgress("BepInExPack", "5.4", "BepInEx");
         printModFail("pobieranie: HTTP 404");
       },
       "\033[90m  [BepInEx]\033[0m BepInExPack \033[90mv5.4\033[0m"
       "\033[91m BLAD: pobieranie: HTTP 404\033[0m\n"},
  };
  for (const Case& c : cases) {
    c.print();
    EXPECT_EQ(out.take(), c.want);
  }
}

TEST(ConsoleTest, InsertedTextIsVerbatim) {
  CapturedOutput out;
  printModProgress("%s%d\033[2J", "%n", "%%");
  printModFail("100% \033[0m\x01");
  printSuccess("%s");
  EXPECT_EQ(out.take(),
            "\033[90m  [%%]\033[0m %s%d\033[2J \033[90mv%n\033[0m"
            "\033[91m BLAD: 100% \033[0m\x01\033[0m\n"
            "\033[92m  [OK] %s\033[0m\n");
}

TEST(ConsoleTest, OpenPackageLineIsWrittenAtOnce) {
  CapturedOutput out;
  printModProgress("Name", "1", "1/1");
  // Visible before the line is closed: nothing is held back for the tail.
  EXPECT_EQ(out.writes(), 1);
  EXPECT_EQ(out.take(), "\033[90m  [1/1]\033[0m Name \033[90mv1\033[0m");
}

TEST(ConsoleTest, ProgressText) {
  EXPECT_EQ(progressText(0, 2000), " 0%");
  EXPECT_EQ(progressText(999, 2000), " 49%");
  EXPECT_EQ(progressText(2000, 2000), " 100%");
  EXPECT_EQ(progressText(5000, 2000), " 100%");  // more than announced: no more than all
  EXPECT_EQ(progressText(1572864, std::nullopt), " 1.5 MB");
  EXPECT_EQ(progressText(7, 0), " 0.0 MB");
}

TEST(ConsoleTest, LineProgressOverwritesInPlace) {
  testing::CapturedOutput out;
  LineProgress field(std::nullopt);
  struct Step {
    std::string text;  // empty: clear()
    std::string bytes;
  } steps[] = {
      {" 5%", " 5%"},
      {" 5%", ""},  // unchanged: nothing written
      {" 10%", "\b\b\b 10%"},
      {" 9%", "\b\b\b\b 9% \b"},  // shorter: the rest blanked, the cursor back
      {"", "\b\b\b   \b\b\b"},
      {"", ""},
  };
  for (const Step& step : steps) {
    if (step.text.empty()) {
      field.clear();
    } else {
      field.show(step.text);
    }
    EXPECT_EQ(out.take(), step.bytes) << step.text;
  }
  EXPECT_EQ(out.writes(), 4);  // each change in one write
}

TEST(ConsoleTest, OutputColumnCountsWhatTheLineShows) {
  testing::CapturedOutput out;
  printBlankLine();
  EXPECT_EQ(outputColumn(), 0u);
  printModProgress("Żółw-Mod", "1.0", "1/2");  // "  [1/2] Żółw-Mod v1.0", colours aside
  EXPECT_EQ(outputColumn(), 21u);
  writeText("\b\b\b");
  EXPECT_EQ(outputColumn(), 18u);
  printModOK();
  EXPECT_EQ(outputColumn(), 0u);
}

// A package line that reaches near the console's width takes no progress
// that would make it wrap: the field must end before the last column.
TEST(ConsoleTest, LineProgressNeverMakesTheLineWrap) {
  testing::CapturedOutput out;
  printBlankLine();
  const std::string name(65, 'n');  // "  [1/1] " + name + " v1.0": 78 columns
  struct Case {
    int width;
    std::string version;
    std::string shown;  // what the field writes for " 42%", then for " 100%"
    std::string grown;
  } cases[] = {
      {80, "1.0", "", ""},  // 78 + 4 would reach the last column
      {82, "1.0", "", ""},
      {83, "1.0", " 42%", "\b\b\b\b    \b\b\b\b"},  // 82 fits; " 100%" would not: taken away
      {84, "1.0", " 42%", "\b\b\b\b 100%"},
      {84, "1.0.0", "", ""},  // the line itself is 80 columns
  };
  for (const Case& c : cases) {
    printModProgress(name, c.version, "1/1");
    (void)out.take();
    LineProgress field(c.width);
    field.show(" 42%");
    EXPECT_EQ(out.take(), c.shown) << c.width << " " << c.version;
    field.show(" 100%");
    EXPECT_EQ(out.take(), c.grown) << c.width << " " << c.version;
    field.clear();
    (void)out.take();
    EXPECT_EQ(outputColumn(), 75u + c.version.size()) << c.width;
    printModOK();
    (void)out.take();
  }
}

TEST(ConsoleTest, Banner) {
  EXPECT_EQ(bannerText("mods.example.com"),
            "\033[95m\033[1m\n"
            "  +================================================+\n"
            "  |          PAKWRIGHT                             |\n"
            "  |              mods.example.com                  |\n"
            "  +================================================+\033[0m\n"
            "\033[90m  wersja 1.1 | windows/amd64\033[0m\n");
}

std::vector<std::string> bannerLines(std::string_view host) {
  std::vector<std::string> lines;
  std::string text = bannerText(host);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(ConsoleTest, BannerHostColumns) {
  const std::string fits(34, 'h');  // columns 18 to 51 exactly
  std::vector<std::string> lines = bannerLines(fits);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].size(), 52u);
  EXPECT_EQ(lines[2].find("PAKWRIGHT"), 13u);
  EXPECT_EQ(lines[3], "  |              " + fits + "|");
  EXPECT_EQ(lines[3].size(), 52u);

  // Too long for the frame: the host stays whole and pushes the border out.
  const std::string tooLong = "a-very-long-mod-server-name.example.org:8443";
  EXPECT_EQ(bannerLines(tooLong)[3], "  |              " + tooLong + " |");

  // Columns are characters: "ł" is two bytes but one column.
  std::string polish = bannerLines("mody.łódź.pl")[3];
  EXPECT_EQ(polish, "  |              mody.łódź.pl                      |");
  EXPECT_EQ(polish.size(), 52u + 3u);
}

// Gives its chunks in order, each cut to the size asked for; an empty
// optional stands for a failed read. Records every size asked for.
class ScriptedInput {
 public:
  explicit ScriptedInput(std::vector<std::string> chunks, bool failAtEnd = false)
      : chunks_(chunks.begin(), chunks.end()), failAtEnd_(failAtEnd) {}

  InputSource source() {
    return [this](char* buffer, std::size_t size) -> std::ptrdiff_t {
      asked.push_back(size);
      if (chunks_.empty()) return failAtEnd_ ? -1 : 0;
      std::string& chunk = chunks_.front();
      std::size_t n = std::min(size, chunk.size());
      chunk.copy(buffer, n);
      chunk.erase(0, n);
      if (chunk.empty()) chunks_.pop_front();
      return static_cast<std::ptrdiff_t>(n);
    };
  }
  std::size_t left() const {
    std::size_t n = 0;
    for (const std::string& c : chunks_) n += c.size();
    return n;
  }

  std::vector<std::size_t> asked;

 private:
  std::deque<std::string> chunks_;
  bool failAtEnd_;
};

TEST(ConsoleTest, ReadLine) {
  struct Case {
    std::vector<std::string> input;
    std::string want;
    bool failAtEnd = false;
  } cases[] = {
      {{"abc\n"}, "abc"},
      {{"abc\r\n"}, "abc"},
      {{"a\r\r\n"}, "a\r"},
      {{"a\rb\n"}, "a\rb"},
      {{"abc"}, "abc"},        // last line without a line end
      {{"abc\r"}, "abc"},      // ... under the same carriage-return rule
      {{}, ""},                // input ended before any text
      {{"\n", "next\n"}, ""},  // an empty line
      {{"ab", "c", "\r", "\nx"}, "abc"},
      {{"partial"}, "", true},  // a failed read gives empty text
      {{"\"D:\\Gry\\R.E.P.O\" \n"}, "\"D:\\Gry\\R.E.P.O\" "},
      {{"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n"}, "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
  };
  for (const Case& c : cases) {
    ScriptedInput input(c.input, c.failAtEnd);
    EXPECT_EQ(readLineFrom(input.source()), c.want) << c.input.size();
  }
}

TEST(ConsoleTest, ReadLineLengthLimit) {
  const std::string longest(65'535, 'x');
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {longest + "\n", longest},
      {longest + "\nmore", longest},
      {longest, longest},  // at the end of input
      {longest.substr(1) + "\r\n", longest.substr(1)},
      {longest + "\r\n", ""},  // the carriage return counts
      {longest + "y\n", ""},
      {longest + "y", ""},
      {std::string(200'000, 'z') + "\nok\n", ""},
  };
  for (const Case& c : cases) {
    ScriptedInput input({c.input});
    EXPECT_EQ(readLineFrom(input.source()), c.want) << c.input.size();
  }
}

TEST(ConsoleTest, ReadLineBufferGrowsAndDiscardsTheRest) {
  // Starts with 4,096 bytes and doubles; each read asks for the free room.
  ScriptedInput slow({std::string(5000, 'a') + "\n"});
  EXPECT_EQ(readLineFrom(slow.source()), std::string(5000, 'a'));
  EXPECT_EQ(slow.asked, (std::vector<std::size_t>{4096, 4096}));

  // The typed line and the Enter meant for the pause arrive in one read:
  // the scanner's extra bytes go with it.
  ScriptedInput piped({"C:\\Gry\n\n"});
  EXPECT_EQ(readLineFrom(piped.source()), "C:\\Gry");
  EXPECT_EQ(piped.left(), 0u);
  EXPECT_EQ(readLineFrom(piped.source()), "");
}

TEST(ConsoleTest, LineScannerTakesLinesOneAfterAnother) {
  // Three answers in one read, the last one without a line end.
  ScriptedInput together({"C:\\Zle\r\n\nD:\\Gry"});
  LineScanner scanner(together.source());
  EXPECT_EQ(scanner.next(), "C:\\Zle");
  EXPECT_EQ(scanner.next(), "");
  EXPECT_EQ(scanner.next(), "D:\\Gry");
  EXPECT_EQ(scanner.next(), std::nullopt);
  EXPECT_EQ(scanner.next(), std::nullopt);  // and stays ended

  // A line too long for the buffer reads as empty text; the next call
  // starts after its line end, wherever that arrives.
  ScriptedInput longLine({std::string(70'000, 'x'), std::string(3'000, 'x') + "\nnext\n"});
  LineScanner afterLong(longLine.source());
  EXPECT_EQ(afterLong.next(), "");
  EXPECT_EQ(afterLong.next(), "next");
  EXPECT_EQ(afterLong.next(), std::nullopt);

  // A failed read ends the input, text read before it included.
  ScriptedInput failing({"partial"}, /*failAtEnd=*/true);
  LineScanner afterFailure(failing.source());
  EXPECT_EQ(afterFailure.next(), std::nullopt);
}

TEST(ConsoleTest, SkipLineReadsUntilALineEnd) {
  ScriptedInput input({std::string(5000, 'a'), "b\nleft", "untouched"});
  skipLineFrom(input.source());
  EXPECT_EQ(input.asked, (std::vector<std::size_t>{4096, 4096, 4096}));
  EXPECT_EQ(input.left(), std::string("untouched").size());

  ScriptedInput ended({"no line end"});
  skipLineFrom(ended.source());
  EXPECT_EQ(ended.asked.size(), 2u);

  ScriptedInput failing({"x"}, /*failAtEnd=*/true);
  skipLineFrom(failing.source());
  EXPECT_EQ(failing.asked.size(), 2u);
}

}  // namespace
}  // namespace pw
