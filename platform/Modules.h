// Code loaded at run time: shared libraries opened by path, functions looked
// up by name in them or in the host program that loaded us, and whether the
// running code is itself such a library.
#pragma once

#include <string>

namespace qv::platform {

using ModuleHandle = void*;

// (Not LoadModule and FreeModule: the Windows headers take those names.)
// Opens a shared library; null when it cannot be loaded (ModuleError tells why).
ModuleHandle OpenModule(const std::string& path);
// The address of an exported function of the library, or null.
void* ModuleSymbol(ModuleHandle module, const char* name);
// The address of a function that the host program exports, or null: a
// library calls back into the server that loaded it this way.
void* ProgramSymbol(const char* name);
void CloseModule(ModuleHandle module);
// The system's text for the last failed load or look-up of this thread.
std::string ModuleError();

// True when this code runs inside a shared library that a host program
// loaded, false in the program file itself.
bool IsLibrary();

}  // namespace qv::platform

// The calling convention of functions that a web server and its extension
// libraries call across the module boundary (the standard one of 32-bit
// Windows; other systems have a single convention).
#if defined(_WIN32) && defined(__i386__)
#define QV_SERVER_API __stdcall
#else
#define QV_SERVER_API
#endif
