// Every limit of the engine in one place.
#pragma once

#include <cstddef>

namespace qv {

// Reads and writes move large blocks: per call the system's cost is the same
// for 1 KiB as for 64 KiB, and a gigabyte in 1 KiB pieces is a million calls.
constexpr long long kReadChunk = 65536;            // bytes per read of the request body
constexpr long long kSendChunk = 65536;            // bytes per write of the response body
constexpr long long kWatchDogMinBody = 2048;       // bodies above this get a watchdog
constexpr long long kWatchDogTimeoutMs = 30000;    // a body read without progress this long ends the process
constexpr unsigned kWatchDogTickMs = 25;           // how often the watchdog looks
constexpr long long kSendNoProgressMs = 10000;     // a response chunk that cannot be written this long is dropped
constexpr long long kBodyGrowStep = 65536;         // the body buffer grows by at most this much per read
constexpr long long kDrainChunk = 65536;           // bytes per read when the rest of a body is dropped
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
// The read buffer of a request's body: the body is read and the file parts
// are written in blocks of about this size.
constexpr int kUploadBufferSize = 262144;
constexpr int kUploadMinBufferSize = 16384;        // the smallest buffer a parser may be given
constexpr int kUploadReadChunk = 65536;            // most bytes asked of the reader per call
constexpr int kUploadGuardZone = 10;               // tail kept back when a full buffer has no boundary
// Longest boundary line accepted (with its leading "--"): a full buffer without
// a boundary passes on all but length + guard bytes, so a longer line would
// leave little or nothing to pass on per buffer. Real clients use 30 to 72 bytes.
constexpr int kUploadMaxBoundary = kUploadMinBufferSize / 2 - kUploadGuardZone;
constexpr unsigned kUploadRetryDelayMs = 20;       // wait after a read that brought nothing yet
// A temporary upload file of the engine's naming left unchanged this long
// belongs to no live request (a live upload writes to it, the watchdog ends a
// stalled one within a minute, and moving it away afterwards takes minutes at
// most): it is a leftover of a process that was killed outright, and goes.
constexpr long long kStaleTempFileSeconds = 3600;

// The engine's default session key, unless QV_ADMIN_SESSION_KEY says otherwise.
constexpr const char* kDefaultSessionKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";

// ---- server-API adapters and the resident server --------------------------------------------
constexpr long long kIsapiReadChunk = 32386;          // bytes per client read of a server API
constexpr size_t kWinCGILineMax = 16383;              // bytes of a profile line that are read
constexpr long long kWinCGIExternalChunk = 2048;      // bytes per read of an external form field
constexpr size_t kWinCGIExternalCountDigits = 10;     // digits of an external field's byte count
constexpr size_t kNsapiReasonMax = 1032;              // characters of a status line's reason text
constexpr long long kExchangeHeaderStep = 512;        // the server reads a request's variables in these steps
constexpr long long kClientWriteDeadlineMs = 30000;   // a client may take this long per variable line
constexpr long long kStaleRequestMs = 30000;          // request files older than this are a dead client's
constexpr long long kResponseWaitMs = 180000;         // a client waits this long for its response
constexpr int kMaxExchangeFiles = 21;                 // this many exchange files (marker included) refuse a client
constexpr unsigned kMarkerRefreshMs = 5000;           // the server touches its marker this often
constexpr long long kServerAliveMs = 30000;           // a marker younger than this shows a live server
constexpr long long kConsoleServerAliveMs = 6000;     // the same for the console server
constexpr long long kExchangeCleanupMs = 15 * 60 * 1000;  // exchange files older than this are removed
constexpr unsigned kPollStepMs = 50;                  // the file protocol's polling step
constexpr unsigned kResponseLookStepUs = 200;         // a client looks for its response this often (microseconds) at first...
constexpr long long kResponseShortWaitMs = 20;        // ...for this long, then waits on the change notification
constexpr unsigned kServerStartWaitMs = 600;          // a CGI client's wait for the server it started
constexpr unsigned kWinCGIServerStartWaitMs = 666;    // the same for a Win-CGI client
constexpr unsigned kServerStartLimitMs = 10000;       // a client waits at most this long for the server it started
constexpr unsigned kMarkerClearedWaitMs = 500;        // pause after clearing an old server's files
constexpr int kDeleteAttempts = 11;                   // tries to delete one old exchange file...
constexpr unsigned kDeleteRetryMs = 50;               // ...this far apart
constexpr int kOpenAttempts = 3;                      // tries to open an exchange file...
constexpr unsigned kOpenRetryMs = 500;                // ...this far apart
constexpr int kRenameAttempts = 10;                   // tries to rename an exchange file
constexpr unsigned kTakeRenameRetryMs = 50;           // between the server's tries to take a request
constexpr unsigned kResponseRenameRetryMs = 20;       // between its tries to publish a response
constexpr unsigned kCreateRequestRetryMs = 250;       // between a client's tries to create its request
constexpr unsigned kClientWatchDogTickMs = 50;        // how often the client's watchdog looks
constexpr unsigned kRequestNameMin = 0x10000;         // a request name's random part: at least five hex digits...
constexpr unsigned kRequestNameMax = 0xFFFFFFF;       // ...and below this

}  // namespace qv
