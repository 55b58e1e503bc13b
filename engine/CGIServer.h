// The resident request server: one long-running copy of the program serves
// the requests that short-lived CGI (or Win-CGI) processes hand it through
// files in a private exchange directory.
//
// Exchange files (P = ServerPrefix() + client id + "_" + a random hex number):
//   ServerPrefix() + "s"   marker: exists while the server runs, touched every 5 s
//   P + "_TMP"             the client writes its request
//   P + "_REQ"             ready to be taken (renamed from _TMP)
//   P + "_cnf"             taken by the server (renamed from _REQ)
//   P + "_ind"             the server writes the response
//   P + "_rsp"             ready (renamed from _ind); the client copies and deletes it
// A request file is the server variables, one "NAME=value" line each (CR LF),
// an empty line, then CONTENT_LENGTH bytes of body; a response file is the raw
// response as the engine writes it.
//
// A console program (IsConsoleProgram) has a variant on the same files: its
// client names a request ServerPrefix() + "DEBUG_" + hex and writes it as
// _REQ directly; its server takes one request and ends, removing only its
// marker, and counts as alive for 6 s after the marker's last touch.
#pragma once

#include <functional>
#include <string>

#include "engine/HttpEng.h"
#include "engine/HttpLimits.h"

namespace qv {

// The exchange directory: "Temp" beside the program.
std::string ExchangeDir();
// ExchangeDir() + "/" + the program's file name + "_".
std::string ServerPrefix();

// This process was started to be the request server: with exactly the two
// arguments "$$START_SERVER" and one more, or by hand (no argument and no
// SERVER_SOFTWARE).
bool StartedAsServer();
// This process is (or is about to become) the request server.
bool IsRequestServer();
// True in the server itself; elsewhere when the marker exists, belongs to this
// user and was touched less than 30 s ago (6 s in a console program).
bool ServerAlive();

// Runs the server until its marker goes away or a stop is requested, then
// clears the exchange files. Sets the engine's CGIMode to ServerMode when it
// was NormalMode.
void ServerLoop(THttpCGIEngine& engine);
// Serves the request taken as P + "_cnf" (P without its suffix).
void HandleForwardedRequest(THttpCGIEngine& engine, const std::string& p);

// Client side: hands the request to the server (started first, when none is
// alive, after which the client waits up to startWaitMs for it), copies the
// response to output and ends the process. A hand-over that fails is logged
// and answered with the engine's error page.
[[noreturn]] void ForwardToServer(THttpCGIEngine& engine, TStream* input, TStream& output,
                                  const TStringList& serverVariables, unsigned startWaitMs);
// The hand-over itself; throws "Server mode - Too many clients" and file errors.
// A request that no server took before the server ended is taken back (as
// P + "_cnf") and, when serveUntaken is given, handed to it (P without its
// suffix) to be served here; without it the request is dropped.
void ForwardRequest(TStream* input, TStream& output, const TStringList& serverVariables,
                    const std::function<void(const std::string& p)>& serveUntaken = nullptr);

// Writes the variable lines of a request file and the empty line after them
// (CONTENT_LENGTH added from the input's size when the variables lack it). A
// line that cannot be written within lineDeadlineMs ends the process.
void WriteForwardedHead(TStream& request, const TStringList& serverVariables, TStream* input,
                        long long lineDeadlineMs = kClientWriteDeadlineMs);

// Reads the variable lines of a request file up to the empty line that ends
// them, in steps of kExchangeHeaderStep bytes, and leaves the stream just
// after that line (at its end when there is none). False when there is none.
bool ReadForwardedVariables(TStream& request, TStringList& variables);

// Deletes every file matching pattern (a directory and a mask) whose last
// write is older than limit (a local date-time); each file gets several tries.
void DeleteOldExchangeFiles(const std::string& pattern, TDateTime limit);

}  // namespace qv
