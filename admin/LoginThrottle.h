// Failed logins slow the next attempts down, per account and per client
// address, so that passwords cannot be guessed at the speed of the machine.
//
// An address gets a few failures for free; each further one doubles the time
// it must wait before its next attempt, up to a quarter of an hour. The account
// is guarded the same way against guesses spread over many addresses, with a
// short ceiling, and never against an address it has logged in from before:
// a stranger can slow the administrator down for a minute at most and cannot
// lock them out of their own machine.
//
// The state lives in the data tree (kLoginsFile), changed under a lock file
// and replaced whole, so that concurrent requests neither lose a failure nor
// tear the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Beside the session files, in the one directory the program may write to
// after an installation; the directory is made when missing. No cookie's user
// name reaches into it: names with a "\\" name no session file.
inline constexpr const char* kLoginsDir = "qv_admin_light\\sessions\\logins";
inline constexpr const char* kLoginsFile = "qv_admin_light\\sessions\\logins\\failures.xml";
inline constexpr const char* kLoginsLock = "qv_admin_light\\sessions\\logins\\failures.lock";

// How failures of one kind delay the next attempt.
struct TThrottleRule {
  int freeFailures;   // failures that cost no wait
  int64_t firstWait;  // seconds after the first failure beyond them, doubled by each further one
  int64_t maxWait;    // the wait never grows beyond this
};
inline constexpr TThrottleRule kAddressRule{5, 1, 900};
inline constexpr TThrottleRule kAccountRule{20, 1, 60};
// Failures older than this are forgotten.
inline constexpr int64_t kForgetFailuresAfterSeconds = 86400;
// Beyond this many addresses, those whose last failure is oldest are dropped.
inline constexpr size_t kMaxAddressRecords = 500;
// Addresses the account logged in from, most recent first, kept this long.
inline constexpr size_t kMaxKnownAddresses = 20;
inline constexpr int64_t kKnownAddressSeconds = 90 * 86400;
inline constexpr unsigned kLoginsLockTimeoutMs = 5000;
// An address longer than this is cut (addresses come from the web server).
inline constexpr size_t kMaxAddressLength = 64;

// Seconds still to wait at `now` after `failures` failures, the last at
// `lastFailure`; 0 when an attempt may be made.
int64_t ThrottleWait(const TThrottleRule& rule, int failures, int64_t lastFailure, int64_t now);

// One account or address: its failures since the last success and the time
// of the last one (POSIX seconds). For a known address, `last` is the time of
// its last successful login.
struct TFailureRecord {
  std::string name;
  int failures = 0;
  int64_t last = 0;
};

struct TLoginsState {
  // `known` holds the addresses of successful logins (the program has one
  // account, so they are not told apart by account).
  std::vector<TFailureRecord> accounts, addresses, known;

  // Missing or unreadable text gives the empty state; records without a
  // name are skipped.
  static TLoginsState FromXml(const std::string& text);
  std::string ToXml() const;
  // Drops forgotten failures and old known addresses, and keeps the lists
  // within their bounds.
  void Prune(int64_t now);
};

// The address as a record name: characters outside those of an IP address
// become "_", the text is cut at kMaxAddressLength, empty is "unknown".
std::string ThrottleAddressKey(const std::string& remoteAddr);

// Called before a password is checked. Returns 0 when the attempt may go on;
// it is then counted as a failure at once (so that parallel guesses cannot
// slip through together) until LoginSucceeded takes it back. Otherwise
// returns the seconds to wait; the attempt is refused and not counted.
int64_t BeginLoginAttempt(const std::string& account, const std::string& remoteAddr);
// The password was right: the failures of the account and of the address
// are cleared and the address becomes one the account is known at.
void LoginSucceeded(const std::string& account, const std::string& remoteAddr);

}  // namespace qv
