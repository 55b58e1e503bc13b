// Shared libraries through the dynamic loader.
#include "platform/Modules.h"

#include <dlfcn.h>


namespace qv::platform {

// RTLD_NOW resolves every symbol at load, so missing ones fail here; RTLD_LOCAL hides its symbols
// from libraries loaded later.
ModuleHandle OpenModule(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* ModuleSymbol(ModuleHandle module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

void* ProgramSymbol(const char* name) {
  void* self = ::dlopen(nullptr, RTLD_NOW);
  if (!self) return nullptr;
  void* f = ::dlsym(self, name);
  ::dlclose(self);
  return f;
}

void CloseModule(ModuleHandle module) {
  if (module) ::dlclose(module);
}

// dlerror clears the message it returns, so a second call gives "".
std::string ModuleError() {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string();
}

}  // namespace qv::platform
