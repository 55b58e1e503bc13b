// multipart/form-data request bodies: every part becomes a request variable,
// and file parts stream into whatever OnUploadPrepareFile hands out (by
// default a temporary file under the engine's TempDir). Memory stays bounded
// by one fixed read buffer whatever the size of the body.
#pragma once

#include <vector>
#include <functional>
#include <limits>
#include <string>

#include "engine/HttpEng.h"
#include "engine/HttpLimits.h"

namespace qv {

// Reads up to count body bytes into buffer; returns the number read, 0 when
// nothing has arrived yet, a negative number on failure or at end of input.
using TUploadReader = std::function<long long(void* buffer, long long count)>;

class TUploadBuffer {
 public:
  // bufferSize: the size of Data, at least kUploadMinBufferSize.
  TUploadBuffer(TUploadReader reader, long long contentLength, int bufferSize = kUploadBufferSize);

  long long Remaining;  // body bytes not yet read from the request
  int Position = 1;     // 1-based index in Data of the next unconsumed byte
  int Filled = 0;       // valid bytes in Data
  std::vector<char> Data;
  TUploadReader Reader;

  // Reads until the buffer is full, the body is read or the reader fails
  // (first moving the unconsumed bytes to the front once half the buffer
  // lies consumed before them); returns the bytes read.
  long long Fill();
  // The first line without its CR LF; raises "Fileupload: No boundary".
  std::string ReadBoundary();
  // Parses a part's header block into key=value items.
  void ReadPartHeaders(TStringList& contentInfo);
  // Passes on the part's bytes up to the boundary (or as many as can be passed
  // on safely) to the accumulator or the stream; true when the boundary was found.
  bool ScanPart(const std::string& boundary, std::string& accumulator, bool toStream, TStream* stream);

  // True once the reader has failed (end of input): no more bytes will come.
  bool InputEnded() const { return inputEnded_; }

 private:
  // Moves the unconsumed bytes to the front of Data; Position becomes 1.
  void Compact();
  // Reads into the free end of Data, at most `limit` bytes; returns the bytes read.
  long long ReadMore(long long limit = std::numeric_limits<long long>::max());
  // True while the reader may still deliver bytes of the body.
  bool MoreToCome() const;
  int Capacity() const { return static_cast<int>(Data.size()); }
  bool inputEnded_ = false;
};

// The upload component: owns the event that supplies a stream per file part.
class THttpFileUpload : public TComponent {
 public:
  explicit THttpFileUpload(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "THttpFileUpload"; }
  TUploadPrepareFileEvent OnUploadPrepareFile;
  // While ProcessUpload runs: the joiner that holds the variables. A handler
  // that reads the variables sees them whole at every call; one that only adds
  // variables may clear HandlerReadsVariables and add them through the joiner,
  // which keeps a body of many file parts from costing n squared.
  TVariableJoiner* Variables = nullptr;
  bool HandlerReadsVariables = true;
};

// Parses a whole multipart body into variables; false when a handler set
// CancelUpload. Raises "Fileupload: No boundary" and "Fileupload: No FieldInfo".
// bufferSize: the read buffer's size (at least kUploadMinBufferSize).
bool ProcessUpload(THttpFileUpload& upload, const TUploadReader& reader, long long contentLength,
                   TStringList& variables, int bufferSize = kUploadBufferSize);

// Parses the current request's multipart body (CONTENT_LENGTH bytes read
// through the engine's ReadClient) into the request variables, streaming file
// parts through the engine's OnUploadPrepareFile or its default.
void ReadMultipartInput(THttpEngine& engine);

// Removes the temporary files of the engine's naming ("zn" + digits + ".tmp")
// in dir (ending in "\") that were last written more than
// kStaleTempFileSeconds before now: leftovers of killed processes. Other files
// stay whatever their age.
void RemoveStaleTempFiles(const std::string& dir, TDateTime now);

}  // namespace qv
