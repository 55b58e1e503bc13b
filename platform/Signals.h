// The end of the process by a signal from outside. A web server ends a CGI
// program whose client went away (an upload aborted half-way) with a
// termination signal; files registered here are removed before the process
// goes, so that a request's temporary files never outlive it.
//
// The handler may interrupt anything, so it only removes paths that were
// copied into a fixed table beforehand and then ends the process as the
// signal would have: registering a file costs no work at the moment of the
// signal, and no lock or allocation is taken there.
#pragma once

#include <cstddef>
#include <string>

namespace qv::platform {

// How many files can be registered at once, and how long a native path may be.
constexpr size_t kMaxCleanupFiles = 256;
constexpr size_t kMaxCleanupPath = 1024;

// Installs the handler for the termination signals (termination, interrupt,
// hang-up, quit, and a write to a pipe nobody reads any more) that the
// starting process did not choose to ignore; later calls do nothing. A write beyond the process's file-size limit then fails like a
// write to a full disk instead of ending the process.
void InstallTerminationCleanup();
// Registers a file (the caller's path form) to be removed should a
// termination signal end the process. False when the table is full or the
// path too long: the file then goes only with the request's own clean-up.
bool AddTerminationCleanupFile(const std::string& path);
// Forgets a registered file (it was removed or moved away meanwhile).
void RemoveTerminationCleanupFile(const std::string& path);
void ClearTerminationCleanupFiles();
// Removes every registered file now, the same way the handler does; for a
// process that ends itself past its usual clean-up (a stalled body read).
void RemoveTerminationCleanupFiles();

}  // namespace qv::platform
