// The process snapshot read from /proc, checked against the test's own
// process and a child it starts, and the misuse a caller can make of handles
// and records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Processes.h"

namespace qv::platform {
namespace {

std::vector<ProcessEntry32> TakeSnapshot() {
  std::vector<ProcessEntry32> all;
  Handle h = CreateProcessSnapshot(kSnapProcess, 0);
  EXPECT_NE(h, InvalidHandle);
  ProcessEntry32 e;
  e.dwSize = kProcessEntry32Size;
  for (bool more = FirstProcess(h, e); more; more = NextProcess(h, e)) all.push_back(e);
  EXPECT_TRUE(CloseSnapshot(h));
  return all;
}

const ProcessEntry32* Find(const std::vector<ProcessEntry32>& all, pid_t pid) {
  for (const auto& e : all)
    if (e.th32ProcessID == static_cast<uint32_t>(pid)) return &e;
  return nullptr;
}

TEST(ProcessSnapshot, ListsTheTestAndItsChildInAscendingOrder) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The child shows its own program once exec has happened.
  std::vector<ProcessEntry32> all;
  for (int tries = 0; tries < 200; ++tries) {
    all = TakeSnapshot();
    const ProcessEntry32* c = Find(all, child);
    if (c && std::string(c->szExeFile) == "sleep") break;
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  const ProcessEntry32* self = Find(all, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_STREQ(self->szExeFile, "platform_processes_test");  // the program file's base name
  EXPECT_EQ(self->th32ParentProcessID, static_cast<uint32_t>(::getppid()));
  EXPECT_GE(self->cntThreads, 1u);
  EXPECT_EQ(self->dwSize, kProcessEntry32Size);

  const ProcessEntry32* c = Find(all, child);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->szExeFile, "sleep");
  EXPECT_EQ(c->th32ParentProcessID, static_cast<uint32_t>(::getpid()));

  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].th32ProcessID, all[i].th32ProcessID);
}

TEST(ProcessSnapshot, HandlesAndRecordsThatAreNotRightReportNoEntry) {
  Handle h = CreateProcessSnapshot(kSnapProcess, 0);
  ASSERT_NE(h, InvalidHandle);
  ProcessEntry32 e;
  e.dwSize = kProcessEntry32Size - 1;  // a record the caller did not size
  EXPECT_FALSE(FirstProcess(h, e));
  e.dwSize = kProcessEntry32Size;
  ASSERT_TRUE(FirstProcess(h, e));
  const uint32_t first = e.th32ProcessID;
  // Walking to the end and starting again gives the same first entry.
  while (NextProcess(h, e)) {
  }
  EXPECT_FALSE(NextProcess(h, e));
  ASSERT_TRUE(FirstProcess(h, e));
  EXPECT_EQ(e.th32ProcessID, first);
  EXPECT_TRUE(CloseSnapshot(h));

  EXPECT_FALSE(CloseSnapshot(h));  // closed once only
  EXPECT_FALSE(FirstProcess(h, e));
  EXPECT_FALSE(FirstProcess(InvalidHandle, e));
  EXPECT_FALSE(NextProcess(12345678, e));

  // A snapshot of another kind holds no processes.
  Handle other = CreateProcessSnapshot(0, 0);
  EXPECT_FALSE(FirstProcess(other, e));
  EXPECT_TRUE(CloseSnapshot(other));
}

}  // namespace
}  // namespace qv::platform
