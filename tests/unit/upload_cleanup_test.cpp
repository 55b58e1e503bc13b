// Temporary upload files and the end of the process: a termination signal
// from outside (the web server ending a program whose client went away), a
// full disk half-way through a body, and leftovers of processes killed
// outright. The engine's upload program runs as a real process in a directory
// of its own, so its Temp directory is the test's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/HFileUp.h"
#include "platform/Platform.h"
#include "process_runner.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

const std::string kBoundary = "XyZb0undary";

std::string FilePart(const std::string& bytes, bool closed) {
  std::string body = "--" + kBoundary +
                     "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     bytes;
  if (closed) body += "\r\n--" + kBoundary + "--\r\n";
  return body;
}

class UploadCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before any child starts: a child that inherits the copy's open
    // descriptor would make it "busy" to run.
    fs::copy_file(std::string(QV_BINARY_DIR) + "/tests/upload_cgi", dir + "/upload_cgi");
    fs::create_directories(dir + "/Temp");
  }

  std::vector<std::string> Env(long long length) const {
    return {"SERVER_SOFTWARE=Apache/2.4", "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
            "CONTENT_TYPE=multipart/form-data; boundary=" + kBoundary, "CONTENT_LENGTH=" + std::to_string(length),
            "CGI_LOG_DIR=" + dir};
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir + "/Temp")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void OldFile(const std::string& name, int ageSeconds) const {
    const std::string path = dir + "/Temp/" + name;
    std::ofstream(path) << "left behind";
    const time_t t = time(nullptr) - ageSeconds;
    utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }

  qv::test::TempDir temp{"qv_upload_cleanup_"};
  const std::string dir = temp.Path();
};

TEST_F(UploadCleanup, ATerminationSignalRemovesTheRequestsTemporaryFiles) {
  // Leftovers of a killed process: the upload's first file sweeps them away.
  OldFile("zn1234567.tmp", 2 * 3600);
  OldFile("notes.tmp", 2 * 3600);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    // 600 kB of a declared 2 MB arrive, then nothing: a client that went away.
    // (More than the upload's read buffer, so that the part's file exists.)
    std::promise<pid_t> started;
    auto run = std::async(std::launch::async, [&] {
      return qv::test::RunProcess(dir + "/upload_cgi", Env(2000000), FilePart(std::string(600000, 'u'), false),
                                  20000, "", true, {}, [&](pid_t pid) { started.set_value(pid); });
    });
    const pid_t pid = started.get_future().get();
    // The part's file has come.
    auto uploading = [&] {
      for (const auto& name : TempFiles())
        if (name.rfind("zn", 0) == 0 && name != "zn1234567.tmp") return true;
      return false;
    };
    for (int i = 0; i < 400 && !uploading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(uploading()) << ::testing::PrintToString(TempFiles());
    ::kill(pid, sig);
    qv::test::ProcessRun r = run.get();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1) << "ended by the signal";
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"notes.tmp"}) << "only the file that is no upload's stays";
  }
}

TEST_F(UploadCleanup, AFullDiskHalfWayGetsItsAnswerAfterTheWholeBody) {
  // A file-size limit stands in for a full Temp directory: writes beyond it fail.
  const std::string wrapper = dir + "/limited.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nulimit -f 64\nexec \"" << dir << "/upload_cgi\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const std::string body = FilePart(std::string(3 * 1024 * 1024, 'x'), true);
  qv::test::ProcessRun r = qv::test::RunProcess(wrapper, Env(static_cast<long long>(body.size())), body, 30000, dir);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Unhandled Exception"), std::string::npos) << r.out.substr(0, 300);
  // The program read the whole body before it answered: a web server that
  // could not write it all would have thrown the answer away.
  EXPECT_EQ(r.inputWritten, body.size());
  EXPECT_TRUE(TempFiles().empty());
}

TEST(StaleTempFiles, OnlyOldFilesOfTheEnginesNamingGo) {
  qv::test::TempDir temp("qv_stale_temp_");
  const std::string dir = temp.Path();
  struct Case {
    const char* name;
    int ageSeconds;
    bool removed;
  } cases[] = {
      {"zn1234567.tmp", 3601 + 60, true}, {"zn0.tmp", 7200, true},        {"zn1234567.tmp.part", 7200, false},
      {"zn12a.tmp", 7200, false},         {"zn.tmp", 7200, false},         {"zn123456789.tmp", 7200, false},
      {"xzn1.tmp", 7200, false},          {"zn7654321.tmp", 600, false},   {"ZN1.TMP", 7200, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/" + c.name) << "x";
    const time_t t = time(nullptr) - c.ageSeconds;
    utimbuf times{t, t};
    ASSERT_EQ(::utime((dir + "/" + c.name).c_str(), &times), 0);
  }
  qv::RemoveStaleTempFiles(dir + "/", qv::platform::Now());
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir + "/" + c.name), c.removed) << c.name;
}

}  // namespace
