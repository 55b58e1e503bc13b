// Every limit of the engine in one place.
#pragma once

#include <cstddef>

namespace qv {

constexpr long long kReadChunk = 1032;             // bytes per read of the request body
constexpr long long kSendChunk = 1032;             // bytes per write of the response body
constexpr long long kWatchDogMinBody = 2048;       // bodies above this get a watchdog
constexpr long long kWatchDogTimeoutMs = 30000;    // a body read without progress this long ends the process
constexpr unsigned kWatchDogTickMs = 25;           // how often the watchdog looks
constexpr long long kSendNoProgressMs = 10000;     // a response chunk that cannot be written this long is dropped
constexpr long long kBodyGrowStep = 65536;         // the body buffer grows by at most this much per read
constexpr long long kStreamFlushThreshold = 50000; // WriteStream flushes per chunk above this size
constexpr size_t kEnvValueMax = 4095;              // GetEnv returns at most this many characters
constexpr size_t kBasicAuthMax = 1032;             // Authorization text and password are cut here
constexpr int kWmlSniffBytes = 512;                // IsWmlOutput looks this far into the page
constexpr long long kFileReadChunk = 65536;         // bytes per read of a whole file (ReadToEnd, CopyFrom)

// ---- output capture and the template filter
constexpr int kCaptureSlots = 16;                  // nested captures (RenderToText) before the oldest is reused
constexpr long long kSpareCaptureBytes = 65536;    // a finished capture stream up to this size is reused
constexpr int kFilterLevels = 8;                   // nested filters (a filter inside an entry of another)
constexpr int kFilterRuns = 8;                     // filter runs per level with their own IF state
constexpr int kFilterDepths = 16;                  // nested IF blocks per run
// Longest entry text when the entry carries no argument list, and the limit
// once a "(" shows up close enough to the opening delimiter.
constexpr int kDefaultMaxEntryLength = 64;
constexpr int kMaxEntryLengthWithArguments = 1024;

// ---- multipart bodies (uploads)
constexpr int kUploadBufferSize = 16384;           // the read buffer
constexpr int kUploadReadChunk = 4096;             // most bytes asked of the reader per call
constexpr int kUploadGuardZone = 10;               // tail kept back when a full buffer has no boundary
// Longest boundary line accepted (with its leading "--"): a full buffer without
// a boundary passes on all but length + guard bytes, so a longer line would
// leave little or nothing to pass on per buffer. Real clients use 30 to 72 bytes.
constexpr int kUploadMaxBoundary = kUploadBufferSize / 2 - kUploadGuardZone;
constexpr unsigned kUploadRetryDelayMs = 20;       // wait after a read that brought nothing yet

// The engine's default session key, unless QV_ADMIN_SESSION_KEY says otherwise.
constexpr const char* kDefaultSessionKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";

}  // namespace qv
