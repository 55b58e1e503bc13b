// Engine session variables: the process-wide session registry and its files.
//
// A session is an entry in the registry, keyed by its id: a list of
// "name=value" lines (a line may also carry an object) and an expiry time
// (0 = not set). A file-based session is mirrored in one file of records, each
// record followed by one zero byte:
//
//   variable record   UrlEncode(Encrypt(01h + "name=value"))
//   end marker        Encrypt(UrlEncode(Encrypt(03h)) + 00h), written over the
//                     start of the file when the session ends
//
// The file's last write time is the session's expiry time. Records are
// encrypted with the store's own TBlowFish, whose Key is the engine's
// CGISession EncryptionKey (the IV is the cipher's default).
//
// The registry lives for the process: under CGI that is one request, in
// server mode it spans requests. A request attaches one store
// (RequestContext::session) when it starts a session; the store is released
// at the end of the request (ReleaseRequestSession) and everything still in
// memory goes when the serving engine is destroyed (RemoveAllSessions).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/HBlowFish.h"
#include "engine/HttpEng.h"

namespace qv {

class TCGISessionVariables : public TObject {
 public:
  // Creates the registry when there is none. `ctx` is the request whose
  // session the store works on; it may be null for a store that only removes
  // sessions.
  TCGISessionVariables(RequestContext* ctx, TRemoveSessionObjectEvent onRemoveSessionObject);
  // Saves a file-based session not yet saved (errors are swallowed: a
  // destructor cannot report them), releases the registry when it is empty
  // and frees the cipher.
  ~TCGISessionVariables() override;
  std::string ClassName() const override { return "TCGISessionVariables"; }

  // The cipher of the session file records.
  TBlowFish& Cipher() { return *cipher_; }
  // When set, releasing the store at request end also frees every session in
  // the registry and the registry itself.
  bool FreeAll = false;
  // OpenSessionFile: attempts, and the wait after a failed one.
  int OpenAttempts = 11;
  unsigned OpenRetryDelayMs = 500;

  // -- attaching the request to a session
  // Makes `sessionId` the request's session. A session not yet in the registry
  // is created; when file-based and its file exists, unexpired and not ended,
  // its variables are read back from it (its expiry stays in the file time).
  void OpenSession(const std::string& sessionId, const std::string& sessionFile, bool fileBased);
  const std::string& SessionId() const;

  // -- variables of the current session; all raise "No Session started" when
  // the request's session is not in the registry. Names compare without regard
  // to letter case. A value may hold any bytes (CR LF included).
  std::string Value(const std::string& name) const;
  // Sets the value (an empty value removes the line unless it carries an
  // object). A change after SaveSession makes the session due to be saved again.
  void SetValue(const std::string& name, const std::string& value);
  // The object a line carries, or null.
  TObject* Object(const std::string& name) const;
  // Attaches an object to the line (created with an empty value when missing).
  // The session owns it: OnRemoveSessionObject sees it before it is dropped.
  void SetObject(const std::string& name, std::unique_ptr<TObject> object);
  // The "name=value" lines in order.
  std::vector<std::string> Lines() const;
  void SetSessionExpiry(TDateTime expiry);

  // -- the store's operations
  // Writes the current session's variables to its file (file-based, not yet
  // saved, in the registry); the file's time becomes SessionExpiry.
  void SaveSession();
  // Drops the session's variables and, when file-based, writes the end marker
  // over the start of its file. Raises "No Session started" when the
  // request's session is not in the registry.
  void EndSession();
  // Removes every session whose expiry is earlier than `time`; 0 removes all.
  void RemoveSessions(TDateTime time);
  // The current session's expiry (the entry's, else the session file's time
  // when file-based); 0 when there is no session, none is known, or it has
  // passed.
  TDateTime SessionExpiry() const;
  // Opens the session file (OpenAttempts tries, OpenRetryDelayMs apart; the
  // last failure is raised). OpenReadWrite creates a missing file.
  std::unique_ptr<TFileStream> OpenSessionFile(const std::string& path, TFileStream::Mode mode);

  // Release at request end: saves a file-based session not yet saved, and with
  // FreeAll frees the whole registry.
  void ReleaseAtRequestEnd();

  // -- file format helpers (shared with readers of session files)
  // The end marker for this store's cipher.
  std::string EndMarker() const;
  // Reads a session file back: the variable lines in order; `ended` tells
  // that the file begins with the end marker (then there are no lines).
  // Records that do not decrypt to a variable are skipped. A missing file
  // reads as no lines.
  std::vector<std::string> ReadSessionFile(const std::string& path, bool& ended);
  // The same for the file's bytes.
  std::vector<std::string> ParseSessionFile(const std::string& data, bool& ended);

 private:
  void Save();
  RequestContext* ctx_;
  TRemoveSessionObjectEvent onRemoveSessionObject_;
  std::unique_ptr<TBlowFish> cipher_;
  bool released_ = false;
};

// Starts the current request's engine session from `engine`'s CGISession
// settings, or returns the store already attached to the request. The session
// id is chosen by SessionType:
//   sPrivateCookie  the cookie named SessionName + "_session" when it holds a
//                   valid id (1..19 decimal digits), else a new id from the
//                   secure random source (0..10^18), sent in that cookie;
//   sPrivateAuth    the authenticated user (REMOTE_USER) as hexadecimal bytes
//                   after "U"; without one, "No Session started" is raised;
//   sGlobal         "Global".
// A file-based session lives in "Sessions" under the engine's TempDir, named
// SessionName + "_" + id + ".ses"; with Visibility ThisApplication the
// program's file name and "_" go in front, so other programs do not see it.
TCGISessionVariables& StartRequestSession(THttpEngine& engine);

// A new session id: decimal, from the system's secure random source, uniform
// over 0..10^18. Raises "No secure random source" when the source fails.
std::string NewSessionId();

// The session file path StartRequestSession uses: the Sessions directory in
// the engine's TempDir (beside the program unless absolute).
std::string EngineSessionFilePath(THttpEngine& engine, const std::string& sessionId);

// Releases the session object attached to the request: a file-based session
// not yet saved is saved; the request no longer refers to it.
void ReleaseRequestSession(RequestContext& ctx);

// Ends the request's session (the server-extension shutdown entry); raises
// "No Session started" when the request has no session store.
void EndRequestSession(RequestContext& ctx);

// Removes every session held in memory (engine destruction), calling the
// handler for each object the sessions hold.
void RemoveAllSessions(const TRemoveSessionObjectEvent& onRemoveSessionObject);

// Number of sessions in the registry (0 when there is none).
int SessionCount();

}  // namespace qv
