// What tests share about their surroundings: a temporary directory that goes
// with its owner, an environment variable set for a scope, and whole files read
// and written as bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qv::test {

// A new directory whose name is prefix and six random characters, under base
// (the system's temporary directory when base is empty); removed with all it
// holds, read-only entries included, when the owner goes. A directory that
// cannot be made throws; one that cannot be removed fails the running test.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qv_test_", const std::string& base = "") {
    namespace fs = std::filesystem;
    std::string tmpl = ((base.empty() ? fs::temp_directory_path() : fs::path(base)) / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory like " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Entries below a directory without write permission cannot be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    if (ec || fs::exists(path_)) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a closing "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable, or removes it, until the owner goes; then
// the variable is as it was before (its value, or its absence). The time
// zone is read again after every change, so that TZ takes effect at once.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    Save();
    Set(value);
  }
  // Removes the variable for the scope.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    Save();
    Unset();
  }
  ~ScopedEnv() {
    if (old_)
      Set(*old_);
    else
      Unset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& value) {
    ::setenv(name_.c_str(), value.c_str(), 1);
    ::tzset();
  }
  void Unset() {
    ::unsetenv(name_.c_str());
    ::tzset();
  }

 private:
  void Save() {
    if (const char* v = ::getenv(name_.c_str())) old_ = v;
  }

  std::string name_;
  std::optional<std::string> old_;
};

// The whole content of a file as bytes; "" when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes (or truncates) a file holding exactly bytes.
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace qv::test
