// Process snapshots: the running processes of the machine, taken at one moment
// and then walked entry by entry. The calls keep the shape of the system's
// Tool Help functions (a snapshot handle, a first and a next call filling one
// record, a close), so that the Windows implementation is a thin wrapper
// around them and the pages read the same on every system. (There the three
// functions are looked up in kernel32 by name when first needed; without them
// no snapshot is taken and the list is empty.)
//
// Here the snapshot is read from /proc, in ascending process id. The name of
// a process is the base name of its program file (/proc/<pid>/exe) when that
// can be read, else the short name the kernel keeps for it (comm): kernel
// threads and other users' processes show that one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace qv::platform {

// The names are our own: the Windows headers declare the Tool Help names, some
// of them as macros, and CloseHandle for every kernel handle.

// Snapshot kinds; only the process list is kept.
constexpr uint32_t kSnapProcess = 2;

// Room for a program name, the terminating zero included.
constexpr size_t kMaxProcessName = 260;

// One process of a snapshot. The layout and size are those of the system's
// 32-bit record, so that callers set dwSize to 296 as they would there.
struct ProcessEntry32 {
  uint32_t dwSize = 0;             // set by the caller before FirstProcess
  uint32_t cntUsage = 0;
  uint32_t th32ProcessID = 0;
  uint32_t th32DefaultHeapID = 0;
  uint32_t th32ModuleID = 0;
  uint32_t cntThreads = 0;
  uint32_t th32ParentProcessID = 0;
  int32_t pcPriClassBase = 0;
  uint32_t dwFlags = 0;
  char szExeFile[kMaxProcessName] = {};  // program name, zero-terminated, at most 259 bytes
};
constexpr uint32_t kProcessEntry32Size = 296;
static_assert(sizeof(ProcessEntry32) == kProcessEntry32Size, "the record keeps the system's size");

// Takes a snapshot. flags kSnapProcess lists every process; processId is
// ignored for that kind, as it is on the system. Returns InvalidHandle when no
// snapshot can be taken (here: /proc cannot be read).
Handle CreateProcessSnapshot(uint32_t flags, uint32_t processId);

// Fill entry with the first (next) process of the snapshot and return true;
// false when there is none left, the handle is not a snapshot, or
// entry.dwSize is smaller than the record.
bool FirstProcess(Handle snapshot, ProcessEntry32& entry);
bool NextProcess(Handle snapshot, ProcessEntry32& entry);

// Releases a snapshot; false when the handle is not an open snapshot.
bool CloseSnapshot(Handle snapshot);

}  // namespace qv::platform
