// The server-API adapter for extension libraries that a web server loads:
// the records of that interface (our own definitions; field order and sizes
// as the interface publishes them, so that a real host can load the library),
// the engine that serves a request from an extension control block, and the
// exported entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/HttpEng.h"
#include "platform/Modules.h"

namespace qv {

namespace isapi {

using DWORD = uint32_t;
using BOOL = int32_t;
using HCONN = void*;

constexpr DWORD kLogBufferLen = 80;           // lpszLogData
constexpr DWORD kMaxExtDescLen = 256;         // lpszExtensionDesc
constexpr DWORD kMaxFilterDescLen = 256 + 1;  // lpszFilterDesc

constexpr DWORD kStatusSuccess = 1;           // HttpExtensionProc results
constexpr DWORD kStatusError = 4;
constexpr DWORD kReqSendUrlRedirectResp = 1;  // server support request: redirect to lpvBuffer
constexpr DWORD kIoSync = 1;                  // WriteClient: synchronous
constexpr DWORD kTermMustUnload = 2;          // TerminateExtension flags
constexpr DWORD kFilterStatusNextNotification = 0x8000002;
constexpr DWORD kExtensionVersion = 0x00020000;  // 2.0: high word 2, low word 0
constexpr DWORD kFilterVersion = 0x00020000;

struct ExtensionControlBlock {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  char lpszLogData[kLogBufferLen];
  char* lpszMethod;
  char* lpszQueryString;
  char* lpszPathInfo;
  char* lpszPathTranslated;
  DWORD cbTotalBytes;   // the whole body
  DWORD cbAvailable;    // the part delivered with the block, at lpbData
  unsigned char* lpbData;
  char* lpszContentType;
  BOOL(QV_SERVER_API* GetServerVariable)(HCONN conn, char* name, void* buffer, DWORD* size);
  BOOL(QV_SERVER_API* WriteClient)(HCONN conn, void* buffer, DWORD* bytes, DWORD reserved);
  BOOL(QV_SERVER_API* ReadClient)(HCONN conn, void* buffer, DWORD* size);
  BOOL(QV_SERVER_API* ServerSupportFunction)(HCONN conn, DWORD request, void* buffer, DWORD* size, DWORD* dataType);
};

struct ExtensionVersion {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[kMaxExtDescLen];
};

struct FilterVersion {
  DWORD dwServerFilterVersion;
  DWORD dwFilterVersion;
  char lpszFilterDesc[kMaxFilterDescLen];
  DWORD dwFlags;
};

struct FilterContext {
  DWORD cbSize;
  DWORD Revision;
  void* ServerContext;
  DWORD ulReserved;
  BOOL fIsSecurePort;
  void* pFilterContext;
  BOOL(QV_SERVER_API* GetServerVariable)(FilterContext* pfc, char* name, void* buffer, DWORD* size);
  BOOL(QV_SERVER_API* AddResponseHeaders)(FilterContext* pfc, char* headers, DWORD reserved);
  BOOL(QV_SERVER_API* WriteClient)(FilterContext* pfc, void* buffer, DWORD* bytes, DWORD reserved);
  void*(QV_SERVER_API* AllocMem)(FilterContext* pfc, DWORD size, DWORD reserved);
  BOOL(QV_SERVER_API* ServerSupportFunction)(FilterContext* pfc, DWORD request, void* data, uintptr_t ul1,
                                             uintptr_t ul2);
};

}  // namespace isapi

// Events of the library entry points.
using TIsapiExtensionVersionEvent =
    std::function<void(isapi::ExtensionVersion& version, std::string& description, bool& result)>;
using TIsapiFilterVersionEvent = std::function<void(isapi::DWORD serverVersion, isapi::DWORD& filterVersion,
                                                    isapi::DWORD& flags, std::string& description, bool& result)>;
using TIsapiFilterProcEvent = std::function<void(isapi::FilterContext& context, isapi::DWORD notificationType,
                                                 isapi::DWORD& result, void* notification)>;

// ALL_HTTP ("Name: value" lines) into server variables: the first ":" of a
// line separates name and value, the name is upper-cased with "-" as "_", the
// value trimmed; an item of that name is replaced.
void SplitAllHttp(const std::string& allHttp, TStringList& variables);

// The request's body and response: the bytes delivered with the control
// block first, then the server's client reads; writes go to the client.
class TIsapiStream : public TStream {
 public:
  TIsapiStream(isapi::ExtensionControlBlock* ecb, isapi::FilterContext* filter, bool skipDelivered)
      : ecb_(ecb), filter_(filter), skipDelivered_(skipDelivered) {}
  std::string ClassName() const override { return "TIsapiStream"; }
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Position() const override { return 0; }
  long long Size() const override { return -1; }
  bool Seek(long long) override { return false; }

 private:
  isapi::ExtensionControlBlock* ecb_;
  isapi::FilterContext* filter_;
  bool skipDelivered_;
  isapi::DWORD delivered_ = 0;  // bytes of lpbData handed out so far
};

class TIsapiEngine : public THttpEngine {
 public:
  explicit TIsapiEngine(TComponent* owner = nullptr);
  ~TIsapiEngine() override;
  std::string ClassName() const override { return "TIsapiEngine"; }

  void WriteHeaderLine(const std::string& name, const std::string& value) override;
  void EndHeaders() override;
  std::string GetExtraServerVariable(const std::string& name) const override;
  void Terminate() override;

  // The entry points' work.
  bool ExtensionVersion(isapi::ExtensionVersion& version);
  isapi::DWORD ExtensionProc(isapi::ExtensionControlBlock& ecb);
  bool TerminateExtension(isapi::DWORD flags);
  bool FilterVersion(isapi::FilterVersion& version);
  isapi::DWORD FilterProc(isapi::FilterContext& context, isapi::DWORD notificationType, void* notification);

  // The status the current request's HttpExtensionProc returns.
  static isapi::DWORD& RequestStatus();
  bool Terminated() const { return terminated_; }
  bool MustUnload() const { return mustUnload_; }

  TIsapiExtensionVersionEvent OnIsapiExtensionVersion;
  TIsapiFilterVersionEvent OnIsapiFilterVersion;
  TIsapiFilterProcEvent OnIsapiFilterProc;

 private:
  bool terminated_ = false;
  bool mustUnload_ = false;
};

// The library's engine for the entry points; null until one is constructed.
extern TIsapiEngine* IsapiEngine;

}  // namespace qv

// The entry points a web server looks up in the library.
extern "C" {
qv::isapi::BOOL QV_SERVER_API GetExtensionVersion(qv::isapi::ExtensionVersion* version);
qv::isapi::DWORD QV_SERVER_API HttpExtensionProc(qv::isapi::ExtensionControlBlock* ecb);
qv::isapi::BOOL QV_SERVER_API TerminateExtension(qv::isapi::DWORD flags);
qv::isapi::BOOL QV_SERVER_API GetFilterVersion(qv::isapi::FilterVersion* version);
qv::isapi::DWORD QV_SERVER_API HttpFilterProc(qv::isapi::FilterContext* context, qv::isapi::DWORD notificationType,
                                              void* notification);
}
