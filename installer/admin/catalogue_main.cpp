// The entry of pakwright-catalogue: the command line goes to the tool, its
// output to the standard streams.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "admin/catalogue_tool.h"
#include "net/http_transport.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/tool_main.h"

namespace {

void writeStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int toolMain(const std::vector<std::string>& args) {
  // A check's downloads folder goes also when the run is interrupted, its
  // transfers ended first so that their files are closed.
  pw::watchInterrupts();
  pw::InterruptStopper stopTransfers(pw::cancelTransfers);
  return pw::runCatalogueTool(args, {pw::writeStdout, writeStderr});
}
