// The Windows half of the newer platform families against the system: locks
// between processes, private exchange files, change notification, detached
// children with their arguments, the exit deadline, the clean-up on a console
// event, and libraries loaded at run time. The helper process is
// resident_child.exe beside this test.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Locks.h"
#include "platform/Modules.h"
#include "platform/Platform.h"
#include "platform/Resident.h"
#include "platform/Signals.h"
#include "platform/win32/CommandLine.h"
#include "tests/windows/scratch_dir.h"

// A function this program exports, found through ProgramSymbol as a library
// finds its host's.
extern "C" __declspec(dllexport) int qv_host_answer() { return 42; }

namespace qv::platform {
namespace {

std::string Child() { return ProgramDir() + "resident_child.exe"; }

std::wstring Wide(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

using test::ReadText;

bool WaitForFile(const std::string& path, unsigned ms) {
  const int64_t end = MonotonicMs() + ms;
  while (!FileExists(path)) {
    if (MonotonicMs() > end) return false;
    Sleep(20);
  }
  return true;
}

// A child started the plain way, for its exit code: the helper and its words.
struct Started {
  PROCESS_INFORMATION info{};
  bool ok = false;
  Started(const std::vector<std::string>& args, DWORD flags = 0) {
    std::vector<std::wstring> wide;
    for (const auto& a : args) wide.push_back(Wide(a));
    std::wstring program = Wide(Child());
    std::wstring line = win32::CommandLine(program, wide);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &info);
  }
  // The exit code, or -1 when it has not ended within ms.
  long Wait(unsigned ms) {
    if (::WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    return static_cast<long>(code);
  }
  ~Started() {
    if (!ok) return;
    if (Wait(0) == -1) ::TerminateProcess(info.hProcess, 9);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
};

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dir_ = test::MakeScratchDir("qv_res"), ""); }
  void TearDown() override { test::RemoveTree(dir_); }
  std::string dir_;
};

// ---- arguments ----------------------------------------------------------------------

struct QuoteCase {
  const wchar_t* arg;
  const wchar_t* quoted;
};
const QuoteCase kQuoteCases[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},
    {L" $$START_SERVER", L"\" $$START_SERVER\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\"", L"\"\\\"\""},
    {L"C:\\dir\\", L"C:\\dir\\"},              // no blank: backslashes stay as they are
    {L"C:\\a b\\", L"\"C:\\a b\\\\\""},        // a trailing backslash before the closing quote doubles
    {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},  // two backslashes before a quote: four, then the escaped quote
    {L"a\\b c", L"\"a\\b c\""},                // a backslash before another character stays single
    {L"end\\\\ ", L"\"end\\\\ \""},
    {L"\xE9t\xE9", L"\xE9t\xE9"},
};

TEST(Win32Arguments, QuotedByTheWindowsRulesAndReadBackByTheSystem) {
  std::vector<std::wstring> args;
  for (const auto& c : kQuoteCases) {
    SCOPED_TRACE(testing::Message() << "argument #" << args.size());
    EXPECT_EQ(win32::QuoteArgument(c.arg), c.quoted);
    args.push_back(c.arg);
  }
  std::wstring line = win32::CommandLine(L"C:\\Program Files\\qv\\x.qvc", args);
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_STREQ(argv[0], L"C:\\Program Files\\qv\\x.qvc");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << "argument #" << i;
  ::LocalFree(argv);
}

TEST_F(Scratch, DetachedChildRunsWithItsArgumentsIntact) {
  const std::string out = dir_ + "args.txt";
  std::vector<std::string> args = {"args", out};
  std::string expected;
  for (const auto& c : kQuoteCases) {
    std::string a;
    for (const wchar_t* p = c.arg; *p; ++p) a += static_cast<char>(*p);
    args.push_back(a);
    expected += std::to_string(a.size()) + ":" + a + "\n";
  }
  ASSERT_TRUE(StartDetached(Child(), args));
  ASSERT_TRUE(WaitForFile(out, 30000));
  EXPECT_EQ(ReadText(out), expected);
  EXPECT_FALSE(StartDetached(dir_ + "missing.exe", {}));
}

// ---- locks --------------------------------------------------------------------------

TEST_F(Scratch, LockHeldByAnotherProcessKeepsUsOutUntilReleased) {
  const std::string lockFile = dir_ + "the.lock", ready = dir_ + "ready";
  Started holder({"lock", lockFile, ready, "1500"});
  ASSERT_TRUE(holder.ok);
  ASSERT_TRUE(WaitForFile(ready, 30000));
  {
    const int64_t start = MonotonicMs();
    FileLock refused(lockFile, 200);
    EXPECT_FALSE(refused.Locked());
    EXPECT_GE(MonotonicMs() - start, 150);  // it waited for its timeout
  }
  const int64_t start = MonotonicMs();
  FileLock had(lockFile, 30000);  // granted once the holder lets go, not before
  EXPECT_TRUE(had.Locked());
  EXPECT_GE(MonotonicMs() - start, 500);
  EXPECT_EQ(holder.Wait(30000), 0);
  // Within one process a second lock on the file waits too.
  FileLock again(lockFile, 100);
  EXPECT_FALSE(again.Locked());
  FileLock nowhere(dir_ + "no\\such\\dir\\x.lock", 100);
  EXPECT_FALSE(nowhere.Locked());
}

// ---- private exchange files --------------------------------------------------------------

TEST_F(Scratch, PrivateDirectoryAndFileArePrivateAndOurs) {
  const std::string dir = dir_ + "exchange";
  ASSERT_TRUE(CreatePrivateDir(dir));
  EXPECT_TRUE(IsPrivateDir(dir));
  EXPECT_TRUE(OwnedByMe(dir));
  EXPECT_TRUE(CreatePrivateDir(dir));  // it exists and is private: fine

  const std::string file = dir + "\\request.tmp";
  Handle h = CreatePrivateFile(file);
  ASSERT_NE(h, InvalidHandle);
  EXPECT_EQ(WriteHandle(h, "abc", 3), 3);
  CloseFile(h);
  EXPECT_EQ(ReadText(file), "abc");
  EXPECT_TRUE(OwnedByMe(file));
  EXPECT_EQ(CreatePrivateFile(file), InvalidHandle);  // never an existing name
  EXPECT_FALSE(IsPrivateDir(file));                   // a file is no directory

  EXPECT_FALSE(OwnedByMe(dir_ + "missing"));
  EXPECT_FALSE(IsPrivateDir(dir_ + "missing"));
}

TEST_F(Scratch, DirectoryOthersMayChangeIsNotPrivate) {
  // An access list that lets everybody add and remove files.
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize));
  BYTE aclBuffer[256];
  PACL acl = reinterpret_cast<PACL>(aclBuffer);
  ASSERT_TRUE(::InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone));
  const std::string open = dir_ + "open";
  ASSERT_TRUE(::CreateDirectoryA(open.c_str(), nullptr));
  std::wstring wide = Wide(open);
  ASSERT_EQ(::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                    nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(OwnedByMe(open));
  EXPECT_FALSE(IsPrivateDir(open));
  EXPECT_FALSE(CreatePrivateDir(open));  // exists, but not private
}

// ---- change notification -----------------------------------------------------------------

TEST_F(Scratch, WatchWakesOnANewFileWellBeforeItsTimeout) {
  DirectoryWatch watch(dir_);
  ASSERT_TRUE(watch.Active());
  std::thread writer([this] {
    qv::platform::Sleep(300);
    CloseFile(CreateFileHandle(dir_ + "new.req"));
  });
  const int64_t start = MonotonicMs();
  watch.Wait(20000);
  const int64_t waited = MonotonicMs() - start;
  writer.join();
  EXPECT_LT(waited, 10000);
  EXPECT_TRUE(FileExists(dir_ + "new.req"));

  // Without notification (or for a directory that cannot be watched) Wait sleeps.
  for (DirectoryWatch* plain : {new DirectoryWatch(dir_, false), new DirectoryWatch(dir_ + "missing")}) {
    EXPECT_FALSE(plain->Active());
    const int64_t t = MonotonicMs();
    plain->Wait(150);
    EXPECT_GE(MonotonicMs() - t, 100);
    delete plain;
  }
}

// ---- deadlines and termination -------------------------------------------------------------

TEST(Win32Deadline, EndsTheProcessUnlessCancelled) {
  Started ended({"deadline", "300"});
  ASSERT_TRUE(ended.ok);
  EXPECT_EQ(ended.Wait(30000), 0);
  Started cancelled({"cancel", "300"});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.Wait(30000), 3);
}

TEST_F(Scratch, RegisteredFileGoesWhenACtrlBreakEndsTheProcess) {
  const std::string temp = dir_ + "zn1.tmp", ready = dir_ + "ready";
  CloseFile(CreateFileHandle(temp));
  // The event reaches the processes of one console: the test makes one when
  // it has none, and the child shares it. (Wine 8 sends no event to a console
  // without a window: the case runs on Windows only.)
  if (!::GetConsoleWindow()) ::AllocConsole();
  Started child({"cleanup", temp, ready}, CREATE_NEW_PROCESS_GROUP);
  ASSERT_TRUE(child.ok);
  ASSERT_TRUE(WaitForFile(ready, 30000));
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.info.dwProcessId))
    GTEST_SKIP() << "no console to send the event through: " << ::GetLastError();
  EXPECT_NE(child.Wait(30000), -1);
  EXPECT_FALSE(FileExists(temp));
}

TEST_F(Scratch, RegisteredFilesAreRemovedTheWayTheHandlerDoes) {
  InstallTerminationCleanup();
  const std::string kept = dir_ + "kept.tmp", gone = dir_ + "gone \xE9.tmp";
  for (const auto& f : {kept, gone}) CloseFile(CreateFileHandle(f));
  EXPECT_TRUE(AddTerminationCleanupFile(kept));
  EXPECT_TRUE(AddTerminationCleanupFile(gone));
  RemoveTerminationCleanupFile(kept);  // moved away meanwhile: forgotten
  EXPECT_FALSE(AddTerminationCleanupFile(dir_ + std::string(kMaxCleanupPath, 'x')));
  RemoveTerminationCleanupFiles();
  EXPECT_TRUE(FileExists(kept));
  EXPECT_FALSE(FileExists(gone));
  ClearTerminationCleanupFiles();
}

// ---- libraries ----------------------------------------------------------------------------------

TEST(Win32Modules, LibraryLoadsAndSymbolsResolve) {
  ModuleHandle m = OpenModule(ProgramDir() + "..\\echo_library.dll");
  ASSERT_NE(m, nullptr) << ModuleError();
  for (const char* name : {"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension", "GetFilterVersion",
                           "HttpFilterProc", "Process"})
    EXPECT_NE(ModuleSymbol(m, name), nullptr) << name;
  // Only the entry points are exported.
  EXPECT_EQ(ModuleSymbol(m, "_ZN2qv8platform9IsLibraryEv"), nullptr);
  EXPECT_FALSE(ModuleError().empty());
  CloseModule(m);

  EXPECT_EQ(OpenModule(ProgramDir() + "no_such_library.dll"), nullptr);
  EXPECT_FALSE(ModuleError().empty());

  auto answer = reinterpret_cast<int (*)()>(ProgramSymbol("qv_host_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(ProgramSymbol("qv_no_such_function"), nullptr);
  EXPECT_FALSE(IsLibrary());
}

}  // namespace
}  // namespace qv::platform
