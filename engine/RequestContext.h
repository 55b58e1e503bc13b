// The state of the request in progress, kept per thread, and the watchdog of
// a long body read. The engine's own: the application and the page components
// reach the request through THttpEngine and the unit-level routines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/HSessVar.h"
#include "engine/HttpEng.h"
#include "engine/HttpLimits.h"

namespace qv {

// Set where several threads serve requests at once (the server APIs of a
// library, the threaded request server): the application's state is
// process-wide, so its handlers then run for one request at a time.
extern std::atomic<bool> ConcurrentRequests;

struct TFilterRunState {
  int depth = 0;
  std::array<bool, kFilterDepths> active{};
  std::array<bool, kFilterDepths> open{};
};

// Engine-session data of the request (HSessVar fills it).
struct TRequestSession {
  std::string sessionId;
  std::string sessionFile;
  std::unique_ptr<TStream> fileStream;  // open while a write is in progress
  bool fileBased = false;
  bool saved = false;
};

struct RequestContext {
  // streams: what the request reads and writes, and the ones it owns (an
  // adapter's own streams), freed at EndRequest
  TStream* input = nullptr;
  TStream* output = nullptr;
  std::unique_ptr<TStream> ownedInput;
  std::unique_ptr<TStream> ownedOutput;
  long long bodyRead = 0;  // body bytes read through ReadClient
  std::unique_ptr<TMemoryStream> clientInputLog;  // debug modes only
  std::unique_ptr<TMemoryStream> userLog;         // debug modes only
  // variables
  std::unique_ptr<TStringList> serverVariables;   // sorted
  std::unique_ptr<TStringList> requestVariables;  // sorted
  // files the request created (uploads), deleted at EndRequest
  std::unique_ptr<TStringList> tempFiles;
  // response
  std::unique_ptr<TStringList> pendingHeaders;  // in order of addition
  std::unique_ptr<TMemoryStream> outputBuffer;
  bool headersSent = false;
  bool bodySent = false;
  // Set by Flush while it sends the headers with a short body ready: the
  // standard-output adapter then leaves its header block here, to go out in
  // one write with the body.
  bool holdHeaderBlock = false;
  std::string heldHeaderBlock;
  int requestId = 0;
  int debugText = 0;
  // output capture of the template filter
  bool capture = false;
  int captureIndex = 0;
  std::array<std::unique_ptr<TMemoryStream>, kCaptureSlots> captureStreams;
  // a finished capture's stream, kept for the next one (a page rendering line
  // by line captures tens of thousands of times)
  std::unique_ptr<TMemoryStream> spareCapture;
  // template filter nesting: level and run indexes and the IF state per pair
  int filterLevel = 0;
  int filterRun = 0;
  std::array<std::array<TFilterRunState, kFilterRuns>, kFilterLevels> filterState;
  // engine session store attached to the request, and its per-request data
  std::unique_ptr<TCGISessionVariables> session;
  TRequestSession sessionData;
  bool active = false;  // between ProcessRequest's set-up and EndRequest
};

// The context of the calling thread.
RequestContext& CurrentRequest();

// Stops a stalled body read: checks every 25 ms and ends the process once its
// deadline has passed, removing the request's temporary files first (those
// registered for the termination clean-up, platform/Signals.h).
class TWatchDogThread {
 public:
  TWatchDogThread();
  ~TWatchDogThread();
  void SetDeadline(int64_t monotonicMs);  // 0 clears
  void Stop();

 private:
  void Loop();
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qv
