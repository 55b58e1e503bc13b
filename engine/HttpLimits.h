// Every limit of the engine in one place.
#pragma once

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
// The engine's default session key, unless QV_ADMIN_SESSION_KEY says otherwise.
constexpr const char* kDefaultSessionKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";

}  // namespace qv
