// Process snapshots through the system's Tool Help calls, looked up in
// kernel32 by name when first needed: a system without them takes no
// snapshot, and the list is empty.
#include "platform/Processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

#include "platform/win32/Text.h"

namespace qv::platform {

namespace {

using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using WalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);

struct ToolHelp {
  SnapshotFn create = nullptr;
  WalkFn first = nullptr;
  WalkFn next = nullptr;
};

const ToolHelp& Functions() {
  static const ToolHelp functions = [] {
    ToolHelp f;
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
      f.create = reinterpret_cast<SnapshotFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
      f.first = reinterpret_cast<WalkFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "Process32FirstW")));
      f.next = reinterpret_cast<WalkFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "Process32NextW")));
    }
    if (!f.create || !f.first || !f.next) f = ToolHelp{};
    return f;
  }();
  return functions;
}

// The system's record turned into ours: the same fields, the name in our
// byte form and cut to the room there is.
bool Walk(Handle snapshot, ProcessEntry32& entry, bool first) {
  if (entry.dwSize < kProcessEntry32Size || snapshot == InvalidHandle) return false;
  const ToolHelp& f = Functions();
  if (!f.first) return false;
  PROCESSENTRY32W e {};
  e.dwSize = sizeof e;
  HANDLE h = reinterpret_cast<HANDLE>(snapshot);
  if (!(first ? f.first(h, &e) : f.next(h, &e))) return false;
  const uint32_t size = entry.dwSize;
  entry = ProcessEntry32{};
  entry.dwSize = size;
  entry.cntUsage = e.cntUsage;
  entry.th32ProcessID = e.th32ProcessID;
  entry.th32DefaultHeapID = static_cast<uint32_t>(e.th32DefaultHeapID);
  entry.th32ModuleID = e.th32ModuleID;
  entry.cntThreads = e.cntThreads;
  entry.th32ParentProcessID = e.th32ParentProcessID;
  entry.pcPriClassBase = e.pcPriClassBase;
  entry.dwFlags = e.dwFlags;
  std::string name = win32::Narrow(e.szExeFile, std::wcslen(e.szExeFile));
  if (name.size() >= kMaxProcessName) name.resize(kMaxProcessName - 1);
  std::memcpy(entry.szExeFile, name.data(), name.size());
  entry.szExeFile[name.size()] = '\0';
  return true;
}

}  // namespace

Handle CreateProcessSnapshot(uint32_t flags, uint32_t processId) {
  const ToolHelp& f = Functions();
  if (!f.create) return InvalidHandle;
  HANDLE h = f.create(flags, processId);
  return h == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(h);
}

bool FirstProcess(Handle snapshot, ProcessEntry32& entry) { return Walk(snapshot, entry, true); }

bool NextProcess(Handle snapshot, ProcessEntry32& entry) { return Walk(snapshot, entry, false); }

bool CloseSnapshot(Handle snapshot) {
  return snapshot != InvalidHandle && ::CloseHandle(reinterpret_cast<HANDLE>(snapshot)) != 0;
}

}  // namespace qv::platform
