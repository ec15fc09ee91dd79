#include "platform/subprocess.h"
#include "platform/win32.h"

#include <climits>
#include <cwchar>
#include <iterator>

#include "util/ascii.h"
#include "util/utf8.h"

namespace pw {
namespace {

// Any length: a current directory left out would go unchecked.
std::string currentDirectory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return win::narrow(buffer);
    }
    buffer.resize(length);  // the size needed, terminator included
  }
  return {};
}

// Identifies a file by volume and index, the system's own notion of "the
// same file" whatever the spelling of its path.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  win::ScopedHandle file(CreateFileW(win::apiPath(path).c_str(), /*dwDesiredAccess=*/0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), &info);
}

bool endsWithFolded(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  return equalsAsciiFold(text, suffix);
}

// The system runs a batch file through cmd.exe, which reads the command line
// by its own rules: quoting cannot protect these characters there. The
// arguments this program passes are fixed texts without any of them; the
// check keeps it that way.
[[nodiscard]] Status checkBatchArgs(const std::string& path, const std::vector<std::string>& args) {
  if (!endsWithFolded(path, ".bat") && !endsWithFolded(path, ".cmd")) return {};
  for (const std::string& arg : args) {
    if (arg.find_first_of("%!^&|<>\"\r\n") != std::string::npos) {
      return fail(path + ": argument \"" + arg + "\" is unsafe for a batch file");
    }
  }
  return {};
}

DWORD WINAPI discardAll(LPVOID pipe) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}

// The code page that console tools started by this program write in. The
// program's manifest makes UTF-8 its own code page, so GetOEMCP() answers
// 65001 here; the system locale's default is what a child like reg.exe
// uses. 0 when the system names none that can be converted from.
UINT systemOemCodePage() {
  wchar_t digits[8] = {};
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE, digits,
                     static_cast<int>(std::size(digits))) == 0) {
    return 0;
  }
  UINT codePage = static_cast<UINT>(std::wcstoul(digits, nullptr, 10));
  // 1 (CP_OEMCP) marks a locale without a code page of its own.
  if (codePage <= CP_OEMCP || codePage == CP_UTF8 || !IsValidCodePage(codePage)) return 0;
  return codePage;
}

}  // namespace

std::string toolOutputText(std::string bytes) {
  if (isValidUtf8(bytes)) return bytes;
  UINT codePage = systemOemCodePage();
  if (codePage == 0 || bytes.size() > INT_MAX) return bytes;
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n) != n) return bytes;
  return win::narrow(wide);
}

ExeLookupEnv processLookupEnv() {
  ExeLookupEnv env;
  env.Flavor = ExeFlavor::Windows;
  env.Path = win::environmentVariable("PATH").value_or("");
  env.PathExt = win::environmentVariable("PATHEXT").value_or("");
  env.NoDefaultCurrentDir =
      win::environmentVariable("NoDefaultCurrentDirectoryInExePath").has_value();
  env.CurrentDir = currentDirectory();
  env.IsExecutable = [](const std::string& path) {
    DWORD attributes = GetFileAttributesW(win::apiPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  env.SameFile = [](const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return fileIdentity(a, ia) && fileIdentity(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  };
  return env;
}

Result<std::string> runTool(std::string_view name, const std::vector<std::string>& args) {
  Result<std::string> path = findExecutable(name, processLookupEnv());
  if (!path) return fail(path.error());
  if (Status s = checkBatchArgs(*path, args); !s) return fail(s.error());

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, /*hTemplateFile=*/nullptr));
  if (!nul.valid()) return fail(win::windowsError("open NUL", GetLastError()));
  HANDLE raw[4] = {};
  if (!CreatePipe(&raw[0], &raw[1], &inherit, 0)) {
    return fail(win::windowsError("CreatePipe", GetLastError()));
  }
  win::ScopedHandle outRead(raw[0]), outWrite(raw[1]);
  if (!CreatePipe(&raw[2], &raw[3], &inherit, 0)) {
    return fail(win::windowsError("CreatePipe", GetLastError()));
  }
  win::ScopedHandle errRead(raw[2]), errWrite(raw[3]);
  // Only the tool's ends may be inherited; a read end held open by the tool
  // would keep our reads from ever seeing end of file.
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);

  std::string commandLine = "\"" + *path + "\"";
  for (const std::string& arg : args) {
    commandLine += ' ';
    commandLine += quoteWindowsArg(arg);
  }
  std::wstring wideCommandLine = win::widen(commandLine);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = outWrite.get();
  startup.hStdError = errWrite.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(win::widen(*path).c_str(), wideCommandLine.data(),
                      /*lpProcessAttributes=*/nullptr, /*lpThreadAttributes=*/nullptr,
                      /*bInheritHandles=*/TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      /*lpEnvironment=*/nullptr, /*lpCurrentDirectory=*/nullptr, &startup, &info)) {
    return fail(win::windowsError("start " + *path, GetLastError()));
  }
  win::ScopedHandle process(info.hProcess), thread(info.hThread);
  nul.reset();
  outWrite.reset();
  errWrite.reset();

  // Standard error is drained on a thread of its own so that a tool that
  // fills that pipe never stalls while we read its standard output.
  // Should no thread start, the tool's error writes fail instead.
  win::ScopedHandle drainer(CreateThread(nullptr, 0, discardAll, errRead.get(), 0, nullptr));
  if (!drainer.valid()) errRead.reset();
  std::string output;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(outRead.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    output.append(buffer, n);
  }
  // Closed before the waits: a tool still writing then fails instead of
  // blocking for ever.
  outRead.reset();
  if (drainer.valid()) WaitForSingleObject(drainer.get(), INFINITE);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) {
    return fail(win::windowsError("exit status of " + *path, GetLastError()));
  }
  if (exitCode != 0) return fail(std::string(name) + ": exit status " + std::to_string(exitCode));
  return output;
}

}  // namespace pw
