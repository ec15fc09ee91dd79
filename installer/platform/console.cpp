#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace pw {

namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kBold = "\033[1m";
constexpr std::string_view kGrey = "\033[90m";
constexpr std::string_view kRed = "\033[91m";
constexpr std::string_view kGreen = "\033[92m";
constexpr std::string_view kYellow = "\033[93m";
constexpr std::string_view kMagenta = "\033[95m";
constexpr std::string_view kCyan = "\033[96m";

constexpr std::size_t kScanStart = 4096;
constexpr std::size_t kScanLimit = 64 * 1024;
constexpr std::size_t kPauseBuffer = 4096;

// The banner's frame: columns 4 to 51 lie between the borders.
constexpr std::size_t kFrameInner = 48;
constexpr std::size_t kHostIndent = 14;
constexpr std::size_t kTitleIndent = 10;

OutputSink& sink() {
  static OutputSink current;
  return current;
}

std::size_t gColumn = 0;

// Follows the cursor's column through `text`: a line end starts again, a
// backspace goes back one, a colour sequence (ESC [ ... letter) takes none,
// every other character (not byte) one.
void followColumn(std::string_view text) {
  bool inSequence = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (inSequence) {
      inSequence = !(c >= 0x40 && c <= 0x7E && c != '[');
    } else if (c == 0x1B) {
      inSequence = true;
    } else if (c == '\n' || c == '\r') {
      gColumn = 0;
    } else if (c == '\b') {
      gColumn -= gColumn > 0 ? 1 : 0;
    } else if ((c & 0xC0) != 0x80) {
      ++gColumn;
    }
  }
}

void write(std::string_view text) {
  followColumn(text);
  if (sink()) {
    sink()(text);
  } else {
    writeStdout(text);
  }
}

// Each line goes out in one write, so that nothing else can come between
// its colour and its reset.
void writeLine(std::string_view colour, std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(colour.size() + tag.size() + text.size() + kReset.size() + 1);
  line.append(colour).append(tag).append(text).append(kReset).push_back('\n');
  write(line);
}

// Columns count characters, not bytes: a host may hold non-ASCII letters.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string frameLine(std::size_t indent, std::string_view text) {
  std::string line = "  |";
  line.append(indent, ' ').append(text);
  std::size_t used = indent + columns(text);
  line.append(used <= kFrameInner ? kFrameInner - used : 1, ' ');
  line.append("|\n");
  return line;
}

}  // namespace

std::string bannerText(std::string_view host) {
  const std::string border = "  +" + std::string(kFrameInner, '=') + "+";
  std::string text;
  text.append(kMagenta).append(kBold).append("\n");
  text.append(border).append("\n");
  text.append(frameLine(kTitleIndent, "PAKWRIGHT"));
  text.append(frameLine(kHostIndent, host));
  text.append(border).append(kReset).append("\n");
  text.append(kGrey).append("  wersja 1.1 | windows/amd64").append(kReset).append("\n");
  return text;
}

void printBanner(std::string_view host) { write(bannerText(host)); }

void printStep(std::int64_t index, std::int64_t total, std::string_view text) {
  std::string tag = "  [" + std::to_string(index) + "/" + std::to_string(total) + "] ";
  writeLine(std::string(kCyan) + std::string(kBold), tag, text);
}

void printSuccess(std::string_view text) { writeLine(kGreen, "  [OK] ", text); }
void printError(std::string_view text) { writeLine(kRed, "  [BLAD] ", text); }
void printWarning(std::string_view text) { writeLine(kYellow, "  [!] ", text); }

void printModProgress(std::string_view name, std::string_view version, std::string_view label) {
  std::string line;
  line.append(kGrey).append("  [").append(label).append("]").append(kReset);
  line.append(" ").append(name).append(" ");
  line.append(kGrey).append("v").append(version).append(kReset);
  write(line);
}

void printModOK() { writeLine(kGreen, " OK", ""); }
void printModFail(std::string_view text) { writeLine(kRed, " BLAD: ", text); }
void printModUnchanged() {
  std::string line;
  line.append(kGreen).append(" OK").append(kReset);
  line.append(kGrey).append(" (bez zmian)").append(kReset).push_back('\n');
  write(line);
}
void printModRemoved(std::string_view name) {
  writeLine(kYellow, "  [-] ", std::string(name) + " usuniety (nie ma go juz na serwerze)");
}
void printBlankLine() { write("\n"); }

std::string progressText(std::uint64_t received, std::optional<std::uint64_t> total) {
  char text[32];
  if (total && *total > 0) {
    const double share = static_cast<double>(received) / static_cast<double>(*total);
    std::snprintf(text, sizeof text, " %d%%", static_cast<int>(std::min(share, 1.0) * 100.0));
  } else {
    constexpr double kMB = 1024.0 * 1024.0;
    std::snprintf(text, sizeof text, " %.1f MB", static_cast<double>(received) / kMB);
  }
  return text;
}

std::size_t outputColumn() { return gColumn; }

void LineProgress::show(std::string_view text) {
  // Where the field starts; the field must end before the last column.
  const std::size_t start = gColumn - std::min(gColumn, shown_.size());
  if (width_ && start + text.size() >= static_cast<std::size_t>(std::max(*width_, 0))) text = {};
  if (text == shown_) return;
  std::string out(shown_.size(), '\b');
  out.append(text);
  // What the new text does not cover is blanked, and the cursor goes back
  // to the text's end, where the line goes on.
  if (text.size() < shown_.size()) {
    const std::size_t extra = shown_.size() - text.size();
    out.append(extra, ' ').append(extra, '\b');
  }
  shown_ = text;
  write(out);
}
void writeText(std::string_view text) { write(text); }

OutputSink setOutputSink(OutputSink next) { return std::exchange(sink(), std::move(next)); }

// One read into the free room of the buffer, which first grows when full;
// false when the input has ended or failed.
bool LineScanner::fill() {
  if (capacity_ == 0) capacity_ = kScanStart;
  if (buffer_.size() == capacity_ && capacity_ < kScanLimit) {
    capacity_ = std::min(capacity_ * 2, kScanLimit);
  }
  std::size_t old = buffer_.size();
  buffer_.resize(capacity_);
  std::ptrdiff_t n = read_(buffer_.data() + old, capacity_ - old);
  buffer_.resize(old + static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)));
  if (n < 0) buffer_.clear();  // a failed read leaves no line to take
  if (n <= 0) ended_ = true;
  return n > 0;
}

std::optional<std::string> LineScanner::next() {
  std::size_t scanned = 0;
  for (;;) {
    std::size_t end = buffer_.find('\n', scanned);
    if (skippingLongLine_) {
      // The rest of a line that did not fit: up to its line end.
      if (end == std::string::npos) {
        buffer_.clear();
        if (!fill()) return std::nullopt;
        continue;
      }
      buffer_.erase(0, end + 1);
      skippingLongLine_ = false;
      continue;
    }
    if (end == std::string::npos && (ended_ || buffer_.size() < kScanLimit)) {
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        end = buffer_.size();
      } else {
        scanned = buffer_.size();
        fill();
        continue;
      }
    }
    if (end == std::string::npos) {
      // A full buffer at its limit holds no line end: the line is too long.
      skippingLongLine_ = true;
      return std::string();
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, std::min(end + 1, buffer_.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

std::string readLineFrom(const InputSource& read) {
  LineScanner scanner(read);
  return scanner.next().value_or("");
}

bool skipLineFrom(const InputSource& read) {
  char buffer[kPauseBuffer];
  for (;;) {
    std::ptrdiff_t n = read(buffer, sizeof buffer);
    if (n <= 0) return false;
    if (std::string_view(buffer, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
      return true;
  }
}

bool waitForEnter() { return skipLineFrom(readStdin); }

std::string readLine() { return readLineFrom(readStdin); }

void waitExit(int code) {
  write("\n");
  write(std::string(kGrey) + "  Nacisnij Enter aby zamknac..." + std::string(kReset));
  skipLineFrom(readStdin);
  exitProcess(code);
}

}  // namespace pw
