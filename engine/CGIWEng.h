// Win-CGI: the web server writes the request into a profile file whose path
// is the program's first argument; the response goes to the file the profile
// names, and a request body (when there is one) comes from another.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/HttpEng.h"

namespace qv {

// What a profile file holds for the engine.
struct TWinCGIProfile {
  std::unique_ptr<TStringList> serverVariables = std::make_unique<TStringList>(true);
  // The form fields of FORM_LITERAL and FORM_EXTERNAL as a URL-encoded body
  // ("name=value&" each); hasBody tells whether any section made one.
  std::string body;
  bool hasBody = false;
};

// Reads the first `count` bytes of an external form field's file into value;
// false when that fails (the field is then left out).
using TExternalFieldReader = std::function<bool(const std::string& path, long long count, std::string& value)>;

// Parses a profile. Lines end with LF (a CR before it is dropped); a last
// line without its line end is not read; at most kWinCGILineMax bytes of a
// line count. Sections CGI, SYSTEM and EXTRA_HEADERS become server variables
// (blanks in the key become "_"), ACCEPT becomes HTTP_ACCEPT, FORM_LITERAL and
// FORM_EXTERNAL become the body. Never throws for malformed text.
void ReadWinCGIProfile(const std::string& text, TWinCGIProfile& profile, const TExternalFieldReader& readExternal);
// The default reader: the file in pieces of at most kWinCGIExternalChunk bytes.
bool ReadExternalFieldFile(const std::string& path, long long count, std::string& value);

// The profile file's path when this process is a Win-CGI run (its first
// argument names an existing file and CGI_VERSION is empty or names Win-CGI),
// else "".
std::string WinCGIProfilePath();

class TCGIWinEngine : public THttpCGIEngine {
 public:
  explicit TCGIWinEngine(TComponent* owner = nullptr) : THttpCGIEngine(owner) {}
  std::string ClassName() const override { return "TCGIWinEngine"; }
  // With an output stream the request runs on the given streams. Without one
  // the request comes from the profile file (or, in the request server, the
  // server loop takes over).
  void Execute(TStream* input, TStream* output, std::unique_ptr<TStringList> serverVariables) override;
};

}  // namespace qv
