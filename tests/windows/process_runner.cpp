// The Windows process runner of the shared tests (see
// include/tests/unit/process_runner.h).
#include "tests/unit/process_runner.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/win32/CommandLine.h"

namespace qv::test {

namespace {

// Only a failed CreateProcessW call is retried. With 3 attempts 200 ms apart, a program that never
// starts costs about 400 ms of waiting before the runner throws.
constexpr int kStartAttempts = 3;     // tries to start the program...
constexpr int kStartRetryMs = 200;    // ...this far apart

// Widens byte by byte: each byte becomes the code unit of the same value. Latin-1 text keeps its
// characters, while a multibyte UTF-8 sequence becomes several characters.
inline std::wstring Wide(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

// Reads until ReadFile fails or returns zero bytes, which happens once no write end of the pipe is
// left open anywhere.
inline void Drain(HANDLE from, std::string* to) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) to->append(buf, n);
}

}  // namespace

// Starts the program with pipes on its three standard streams. One thread feeds input while two
// others collect output and error, and it waits up to timeoutMs before ending it. The elapsed ms
// counts from just before the first start attempt.
ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& env, const std::string& input,
                      long long timeoutMs, const std::string& workDir, bool holdInput,
                      const std::vector<std::string>& args, const std::function<void(pid_t)>& started) {
  // A program named without its extension runs as program.exe, but only when the plain name does
  // not exist and the .exe one does.
  std::wstring path = Wide(program);
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetFileAttributesW((path + L".exe").c_str()) != INVALID_FILE_ATTRIBUTES)
    path += L".exe";
  // The pipes are made inheritable so the child gets its ends. Our three ends are then made
  // non-inheritable, otherwise the child would hold inWrite open and never see the end of its
  // input.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) throw std::runtime_error("pipe failed");
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) throw std::runtime_error("pipe failed");
  if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) throw std::runtime_error("pipe failed");
  // Our ends stay ours.
  for (HANDLE h : {inWrite, outRead, errRead}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);

  // Each NAME=value item ends with a NUL, and one more NUL ends the block. An empty env passes
  // nullptr, so the child inherits this process's environment.
  std::wstring block;
  for (const auto& item : env) block += Wide(item) + L'\0';
  block += L'\0';
  std::vector<std::wstring> wideArgs;
  for (const auto& a : args) wideArgs.push_back(Wide(a));
  std::wstring line = platform::win32::CommandLine(path, wideArgs);
  const std::wstring dir = Wide(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  const auto start = std::chrono::steady_clock::now();
  // Under Wine a start now and then fails while other processes start too;
  // the program has not run, so it is started again (and the failures are
  // told on standard error).
  BOOL created = FALSE;
  DWORD error = 0;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    created = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.empty() ? nullptr : block.data(),
                               dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (created) break;
    error = ::GetLastError();
    std::fprintf(stderr, "process runner: starting %s failed (error %lu), attempt %d\n", program.c_str(),
                 static_cast<unsigned long>(error), attempt);
    if (attempt < kStartAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(kStartRetryMs));
  }
  // The child holds its own copies of these ends now. Closing ours lets the readers see end of
  // file once the child exits.
  for (HANDLE h : {inRead, outWrite, errWrite}) ::CloseHandle(h);
  if (!created) {
    for (HANDLE h : {inWrite, outRead, errRead}) ::CloseHandle(h);
    throw std::runtime_error("the program could not be started (error " + std::to_string(error) + ")");
  }
  ProcessRun run;
  if (started) started(static_cast<pid_t>(pi.dwProcessId));
  // Writing beside the wait keeps a child that reads slowly, or fills its output pipe, from
  // deadlocking with a blocking write. Pieces are at most 64 KiB, writing stops at the first
  // failed write, and inputWritten records how far it got.
  std::thread writer([&] {
    size_t done = 0;
    DWORD n = 0;
    while (done < input.size() &&
           ::WriteFile(inWrite, input.data() + done, static_cast<DWORD>(std::min<size_t>(input.size() - done, 65536)),
                       &n, nullptr))
      done += n;
    run.inputWritten = done;
    // A client that stops sending keeps its end open until the program ends.
    if (holdInput) ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(inWrite);
  });
  std::thread outReader(Drain, outRead, &run.out);
  std::thread errReader(Drain, errRead, &run.err);
  // On timeout the process is ended with code 1 and awaited so the readers reach end of file;
  // exitCode is not set then.
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    run.timedOut = true;
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.exitCode = static_cast<int>(code);
  }
  // All three threads are joined before the handles close, so none uses a closed handle.
  writer.join();
  outReader.join();
  errReader.join();
  run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (HANDLE h : {outRead, errRead, pi.hProcess, pi.hThread}) ::CloseHandle(h);
  return run;
}

}  // namespace qv::test
