// The console's colour mode and window title, through kernel32's console
// procedures looked up by name when each is first called.
#include <cstdint>
#include <string>

#include "platform/console_mode.h"
#include "platform/win32.h"

namespace pw {

namespace {

// Looks up a kernel32 procedure once; nullptr when the system has none.
template <class Fn>
Fn kernel32Proc(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) kernel32 = LoadLibraryW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // Through void* because FARPROC's own type matches no real signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

using GetStdHandleFn = HANDLE(WINAPI*)(DWORD);
using GetConsoleModeFn = BOOL(WINAPI*)(HANDLE, LPDWORD);
using SetConsoleModeFn = BOOL(WINAPI*)(HANDLE, DWORD);
using SetConsoleTitleWFn = BOOL(WINAPI*)(LPCWSTR);

HANDLE toHandle(std::uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void enableANSI(std::string_view host) {
  ConsoleCalls calls;
  calls.getStdHandle = [](std::int32_t which) -> std::uintptr_t {
    static const auto proc = kernel32Proc<GetStdHandleFn>("GetStdHandle");
    if (proc == nullptr) return 0;
    return reinterpret_cast<std::uintptr_t>(proc(static_cast<DWORD>(which)));
  };
  calls.getConsoleMode = [](std::uintptr_t handle, std::uint32_t* mode) {
    static const auto proc = kernel32Proc<GetConsoleModeFn>("GetConsoleMode");
    DWORD value = *mode;
    bool ok = proc != nullptr && proc(toHandle(handle), &value) != 0;
    if (ok) *mode = value;
    return ok;
  };
  calls.setConsoleMode = [](std::uintptr_t handle, std::uint32_t mode) {
    static const auto proc = kernel32Proc<SetConsoleModeFn>("SetConsoleMode");
    return proc != nullptr && proc(toHandle(handle), mode) != 0;
  };
  calls.setConsoleTitle = [](std::string_view title) {
    static const auto proc = kernel32Proc<SetConsoleTitleWFn>("SetConsoleTitleW");
    std::wstring wide = win::widen(title);
    return proc != nullptr && proc(wide.c_str()) != 0;
  };
  setUpConsole(calls, "Pakwright - " + std::string(host));
}

}  // namespace pw
