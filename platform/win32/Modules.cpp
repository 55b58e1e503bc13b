// Windows implementation of code loaded at run time: libraries through the
// loader, functions by their exported names, and the module that holds this
// code compared with the program's own.
#include "platform/Modules.h"

#include <windows.h>

#include "platform/win32/NativePath.h"
#include "platform/win32/Text.h"

namespace qv::platform {

namespace {

// The loader's calls share the thread's last error with every other call, so
// a failure is kept until ModuleError asks for it.
thread_local DWORD lastModuleError = 0;

template <typename T>
T Kept(T result) {
  if (!result) lastModuleError = ::GetLastError();
  return result;
}

void* Address(FARPROC f) { return reinterpret_cast<void*>(f); }

}  // namespace

ModuleHandle OpenModule(const std::string& path) {
  const std::string native = NativePath(path);
  if (native.empty()) {
    lastModuleError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // A library named by its path takes what it needs from its own directory
  // first, not from the program's.
  return Kept(static_cast<ModuleHandle>(
      ::LoadLibraryExW(win32::Wide(native).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)));
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  if (!module) return nullptr;
  return Kept(Address(::GetProcAddress(static_cast<HMODULE>(module), name)));
}

void* ProgramSymbol(const char* name) {
  // The program file's module: a host exports what its libraries call back.
  return Kept(Address(::GetProcAddress(::GetModuleHandleW(nullptr), name)));
}

void CloseModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string ModuleError() { return lastModuleError ? win32::ErrorText(lastModuleError) : std::string(); }

bool IsLibrary() {
  static const bool library = [] {
    HMODULE mine = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&IsLibrary), &mine))
      return false;
    return mine != ::GetModuleHandleW(nullptr);
  }();
  return library;
}

}  // namespace qv::platform
