// Whether the running code is the program file or a library loaded into a
// host. Kept apart from the loader functions: a statically linked program that
// asks this must not pull in the dynamic loader.
#include <link.h>

#include <cstdint>

#include "platform/Modules.h"

namespace qv::platform {

namespace {

struct MainSearch {
  uintptr_t address;
  bool inMain = false;
};

// The program file is the first object the loader reports (in a statically
// linked program the only one).
int LookInMain(dl_phdr_info* info, size_t, void* arg) {
  auto* s = static_cast<MainSearch*>(arg);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= lo && s->address < lo + ph.p_memsz) s->inMain = true;
  }
  return 1;
}

}  // namespace

bool IsLibrary() {
  static const bool library = [] {
    MainSearch s{reinterpret_cast<uintptr_t>(&IsLibrary)};
    ::dl_iterate_phdr(LookInMain, &s);
    return !s.inMain;
  }();
  return library;
}

}  // namespace qv::platform
