// Where the support log goes on Windows: the user's local application data.
#include <shlobj.h>

#include "app/support_log.h"
#include "platform/win32.h"

namespace pw {
namespace {

// FOLDERID_LocalAppData, spelled out so that no GUID library is needed.
constexpr GUID kLocalAppDataId = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// The known folder, for when LOCALAPPDATA is missing from the environment
// (a program started with a bare one); empty when the shell has none.
std::string knownLocalAppData() {
  PWSTR path = nullptr;
  std::string found;
  if (SUCCEEDED(SHGetKnownFolderPath(kLocalAppDataId, /*dwFlags=*/0, /*hToken=*/nullptr, &path))) {
    found = win::narrow(path);
  }
  CoTaskMemFree(path);  // also when the call failed: it may still allocate
  return found;
}

}  // namespace

std::string nativeSupportLogPath() {
  LogDirSources sources;
  sources.LocalAppData = win::environmentVariable("LOCALAPPDATA").value_or("");
  // The shell is asked only when its answer can matter.
  if (!isAbsolutePath(sources.LocalAppData, ExeFlavor::Windows)) {
    sources.KnownLocalAppData = knownLocalAppData();
  }
  return supportLogPath(ExeFlavor::Windows, sources);
}

}  // namespace pw
