/*
 * Counts failed logins per account and per client address in one XML file, and turns those counts
 * into waits. BeginLoginAttempt and LoginSucceeded both follow the same steps: take the lock file,
 * load the whole state, prune it, change it and write it back whole. The lock is held from the
 * load to the save. An attempt is counted as a failure before the password is checked, and
 * LoginSucceeded takes it back. ThrottleWait turns a count and the time of the last failure into
 * the seconds still to wait.
 */
#include "admin/LoginThrottle.h"

#include <algorithm>

#include "engine/Classes.h"
#include "platform/Files.h"
#include "platform/Locks.h"
#include "platform/Platform.h"
#include "xml/xmlTools.h"

namespace qv {

namespace {

int64_t NowSeconds() { return platform::UnixNowMs() / 1000; }

// Only characters that need no escaping in the file: record names come from
// the web server and from the program itself.
std::string Clean(const std::string& text, bool address) {
  std::string out;
  // Keeps at most kMaxAddressLength characters and turns every character outside digits, letters,
  // "." and ":" (plus "-" and "_" for accounts) into "_", so "fe80::1%4" becomes "fe80::1_4". No
  // "<", "&" or quote survives, which lets WriteList put names into the file without escaping.
  for (unsigned char c : text.substr(0, kMaxAddressLength)) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
              (!address && (c == '-' || c == '_'));
    out += ok ? static_cast<char>(c) : '_';
  }
  return out;
}

TFailureRecord* Find(std::vector<TFailureRecord>& list, const std::string& name) {
  for (auto& r : list)
    if (r.name == name) return &r;
  return nullptr;
}

void ReadList(const XMLFile& doc, const std::string& element, std::vector<TFailureRecord>& list) {
  // Element paths use "[]" for the record index passed to GetValueAt. A record without a name is
  // skipped, and a failures or last value that is not a number reads as 0.
  const std::string base = "logins." + element + "[].";
  const int n = doc.Count("logins." + element);
  for (int i = 0; i < n; ++i) {
    TFailureRecord r;
    r.name = doc.GetValueAt(base + "name", i);
    if (r.name.empty()) continue;
    r.failures = static_cast<int>(StrToInt64Def(doc.GetValueAt(base + "failures", i), 0));
    r.last = StrToInt64Def(doc.GetValueAt(base + "last", i), 0);
    list.push_back(std::move(r));
  }
}

void WriteList(std::string& out, const char* element, const std::vector<TFailureRecord>& list) {
  for (const auto& r : list) {
    out += "  <";
    out += element;
    out += ">\r\n    <name>" + r.name + "</name>\r\n";
    out += "    <failures>" + std::to_string(r.failures) + "</failures>\r\n";
    out += "    <last>" + std::to_string(r.last) + "</last>\r\n  </";
    out += element;
    out += ">\r\n";
  }
}

// Newest last failure first, so that cutting the tail drops the oldest.
void KeepNewest(std::vector<TFailureRecord>& list, size_t count) {
  if (list.size() <= count) return;
  // The sort is stable, so records with the same last second keep their file order before the tail
  // is cut.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.last > b.last; });
  list.resize(count);
}

void ReadState(const XMLFile& doc, TLoginsState& state) {
  ReadList(doc, "account", state.accounts);
  ReadList(doc, "address", state.addresses);
  ReadList(doc, "known", state.known);
}

TLoginsState LoadState() {
  XMLFile doc;
  doc.Load(kLoginsFile);
  TLoginsState state;
  ReadState(doc, state);
  return state;
}

void SaveState(const TLoginsState& state) {
  std::string error;
  if (!platform::WriteFileAtomic(kLoginsFile, state.ToXml(), &error))
    throw Exception("Cannot write " + std::string(kLoginsFile) + ": " + error);
}

}  // namespace

int64_t ThrottleWait(const TThrottleRule& rule, int failures, int64_t lastFailure, int64_t now) {
  if (failures < rule.freeFailures) return 0;
  // With kAddressRule (5 free, 1 s, 900 s): 5 failures wait 1 s and 6 wait 2 s. At 15 failures the
  // wait would double ten times to 1024, but the loop stops once it reaches 900 and min() holds it
  // there. The cap of 40 doublings and the early stop keep the wait from overflowing.
  const int doublings = std::min(failures - rule.freeFailures, 40);
  int64_t wait = rule.firstWait;
  for (int i = 0; i < doublings && wait < rule.maxWait; ++i) wait *= 2;
  wait = std::min(wait, rule.maxWait);
  // A clock set back must not stretch the wait beyond its length.
  const int64_t left = lastFailure + wait - now;
  // A negative left means the wait is already over and becomes 0.
  return std::clamp<int64_t>(left, 0, wait);
}

TLoginsState TLoginsState::FromXml(const std::string& text) {
  TLoginsState state;
  if (text.empty()) return state;
  XMLFile doc;
  doc.LoadFromString(text);
  ReadState(doc, state);
  return state;
}

std::string TLoginsState::ToXml() const {
  std::string out = "<?xml version=\"1.0\"?>\r\n\r\n<logins>\r\n";
  WriteList(out, "account", accounts);
  WriteList(out, "address", addresses);
  WriteList(out, "known", known);
  out += "</logins>\r\n";
  return out;
}

void TLoginsState::Prune(int64_t now) {
  // A record is forgotten only when strictly more than kForgetFailuresAfterSeconds have passed
  // since its last failure. Known addresses use the longer kKnownAddressSeconds instead.
  auto forgotten = [now](const TFailureRecord& r) { return r.last + kForgetFailuresAfterSeconds < now; };
  accounts.erase(std::remove_if(accounts.begin(), accounts.end(), forgotten), accounts.end());
  addresses.erase(std::remove_if(addresses.begin(), addresses.end(), forgotten), addresses.end());
  known.erase(std::remove_if(known.begin(), known.end(),
                             [now](const TFailureRecord& r) { return r.last + kKnownAddressSeconds < now; }),
              known.end());
  KeepNewest(addresses, kMaxAddressRecords);
  KeepNewest(known, kMaxKnownAddresses);
}

std::string ThrottleAddressKey(const std::string& remoteAddr) {
  std::string key = Clean(remoteAddr, true);
  // Clients without an address all share the one "unknown" record, and so share its wait.
  return key.empty() ? std::string("unknown") : key;
}

int64_t BeginLoginAttempt(const std::string& account, const std::string& remoteAddr) {
  const std::string accountKey = Clean(account, false), addressKey = ThrottleAddressKey(remoteAddr);
  platform::CreateDir(kLoginsDir);
  platform::FileLock lock(kLoginsLock, kLoginsLockTimeoutMs);
  // Without the lock no failure could be counted: the attempt waits.
  if (!lock.Locked()) return 1;
  const int64_t now = NowSeconds();
  TLoginsState state = LoadState();
  // Pruning first means expired failures no longer count when the wait is computed.
  state.Prune(now);

  TFailureRecord* address = Find(state.addresses, addressKey);
  TFailureRecord* acct = Find(state.accounts, accountKey);
  int64_t wait = address ? ThrottleWait(kAddressRule, address->failures, address->last, now) : 0;
  // The account rule is skipped for an address in known, so failures spread over other addresses
  // never delay a login from an address that has succeeded before. The larger of the two waits is
  // returned.
  if (acct && !Find(state.known, addressKey))
    wait = std::max(wait, ThrottleWait(kAccountRule, acct->failures, acct->last, now));
  if (wait > 0) return wait;

  // The two records live in different vectors, so emplace_back on one leaves the pointer into the
  // other valid. A new record is only made when its own pointer was null, so no stale pointer is
  // used.
  if (!address) address = &state.addresses.emplace_back(TFailureRecord{addressKey, 0, 0});
  ++address->failures;
  address->last = now;
  if (!acct) acct = &state.accounts.emplace_back(TFailureRecord{accountKey, 0, 0});
  ++acct->failures;
  acct->last = now;
  // Pruning again keeps the addresses within kMaxAddressRecords. The record just touched has last
  // equal to now, so it sorts among the newest and survives the cut.
  state.Prune(now);
  SaveState(state);
  return 0;
}

void LoginSucceeded(const std::string& account, const std::string& remoteAddr) {
  const std::string accountKey = Clean(account, false), addressKey = ThrottleAddressKey(remoteAddr);
  platform::CreateDir(kLoginsDir);
  platform::FileLock lock(kLoginsLock, kLoginsLockTimeoutMs);
  if (!lock.Locked()) return;  // the failure counted for this attempt stays: harmless
  const int64_t now = NowSeconds();
  TLoginsState state = LoadState();
  auto drop = [](std::vector<TFailureRecord>& list, const std::string& name) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.name == name; }), list.end());
  };
  drop(state.accounts, accountKey);
  drop(state.addresses, addressKey);
  drop(state.known, addressKey);
  // Any earlier entry for this address was dropped above, so it appears once, at the front with
  // last equal to now. Prune then keeps the kMaxKnownAddresses newest.
  state.known.insert(state.known.begin(), TFailureRecord{addressKey, 0, now});
  state.Prune(now);
  SaveState(state);
}

}  // namespace qv
