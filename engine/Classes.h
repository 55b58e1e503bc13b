// The small run-time library the engine is written against: objects with a
// class name, byte streams (memory, file, OS handle) and the name=value string
// list that holds variables and headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Dates.h"
#include "platform/Platform.h"

namespace qv {

// Base of everything that is passed as an event's Sender.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

// Errors inside the engine: exceptions carrying the system's fixed messages.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string Message() const { return what(); }
};

// Owned components: a name and an owner, nothing more is needed here.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
  std::string ClassName() const override { return "TComponent"; }
  TComponent* Owner;
  std::string Name;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// The owners a program places its components on. A program builds its form
// (or data module), lets the components finish loading, and then fires
// OnCreate once (DoCreate); there is no window.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TForm"; }
  TNotifyEvent OnCreate;
  void DoCreate() {
    if (OnCreate) OnCreate(this);
  }
};

class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TDataModule"; }
  TNotifyEvent OnCreate;
  void DoCreate() {
    if (OnCreate) OnCreate(this);
  }
};

// ---- streams -------------------------------------------------------------------

class TStream : public TObject {
 public:
  // Reads up to count bytes; returns the number read (0 at the end, negative
  // on failure of the underlying handle).
  virtual long long Read(void* buffer, long long count) = 0;
  // Writes up to count bytes; returns the number written.
  virtual long long Write(const void* buffer, long long count) = 0;
  // Position and size; streams that cannot tell return -1.
  virtual long long Position() const = 0;
  virtual long long Size() const = 0;
  virtual bool Seek(long long position) = 0;
  // Memory and file streams know their end; handle streams (pipes) do not.
  virtual bool HasKnownSize() const { return false; }

  // Writes everything or throws.
  void WriteAll(const void* buffer, long long count);
  void WriteString(const std::string& s) { WriteAll(s.data(), static_cast<long long>(s.size())); }
  // Copies count bytes (or to the end when count <= 0) from source; returns bytes copied.
  long long CopyFrom(TStream& source, long long count);
  // Appends everything from the position to the end to out; false when a read
  // fails (out then holds what came before the failure).
  bool ReadToEnd(std::string& out);
};

class TMemoryStream : public TStream {
 public:
  std::string ClassName() const override { return "TMemoryStream"; }
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Position() const override { return pos_; }
  long long Size() const override { return static_cast<long long>(data_.size()); }
  bool Seek(long long position) override;
  bool HasKnownSize() const override { return true; }
  void Clear() { data_.clear(); pos_ = 0; }
  // Write without the stream machinery, for the many small writes of a page.
  void Append(const char* bytes, size_t count) {
    if (static_cast<size_t>(pos_) != data_.size()) {
      Write(bytes, static_cast<long long>(count));
      return;
    }
    data_.append(bytes, count);
    pos_ += static_cast<long long>(count);
  }
  const std::string& Data() const { return data_; }
  std::string& MutableData() { return data_; }

 private:
  std::string data_;
  long long pos_ = 0;
};

// A file opened for reading, created (or emptied), opened for reading and
// writing, or opened for appending. Paths are in the callers' form (the
// platform's file services convert them).
class TFileStream : public TStream {
 public:
  enum Mode { OpenRead, Create, OpenReadWrite, Append };
  // Throws Exception when the file cannot be opened.
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  std::string ClassName() const override { return "TFileStream"; }
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Position() const override;
  long long Size() const override;
  bool Seek(long long position) override;
  bool HasKnownSize() const override { return true; }
  const std::string& FileName() const { return path_; }

 private:
  platform::Handle fd_ = platform::InvalidHandle;
  std::string path_;
};

// A stream over an operating-system handle that it does not own (standard
// input and output of a CGI run).
class THandleStream : public TStream {
 public:
  explicit THandleStream(platform::Handle h) : handle_(h) {}
  std::string ClassName() const override { return "THandleStream"; }
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Position() const override { return -1; }
  long long Size() const override { return -1; }
  bool Seek(long long) override { return false; }
  platform::Handle Handle() const { return handle_; }

 private:
  platform::Handle handle_;
};

// ---- string lists ----------------------------------------------------------------

// Items of text; "name=value" items are looked up by name without regard to
// letter case. A sorted list keeps its items in case-insensitive order.
class TStringList : public TObject {
 public:
  TStringList() = default;
  explicit TStringList(bool sorted) : sorted_(sorted) {}
  std::string ClassName() const override { return "TStringList"; }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int i) const { return items_[static_cast<size_t>(i)]; }
  const std::string& Strings(int i) const { return items_[static_cast<size_t>(i)]; }
  void Put(int i, std::string s);
  // Moves item i out, leaving it empty until the next Put(i, ...): for
  // changing an item in place without copying it.
  std::string Extract(int i) { return std::move(items_[static_cast<size_t>(i)]); }
  // Adds an item (at its sorted place in a sorted list); returns its index.
  int Add(std::string s);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Replaces the items; a sorted list sorts them (stably) unless they are in
  // order already.
  void Assign(std::vector<std::string> items);
  // Exact item match, letter case ignored.
  int IndexOf(const std::string& s) const;
  // First item whose name (text before the first "=") equals name, case ignored.
  int IndexOfName(const std::string& name) const;
  std::string Names(int i) const;
  std::string ValueFromIndex(int i) const;
  // Value of the first item with that name, or "".
  std::string Values(const std::string& name) const;
  // Sets (or, with an empty value, removes) the item with that name.
  void SetValue(const std::string& name, const std::string& value);
  // Items joined, each followed by CR LF.
  std::string Text() const;
  // Replaces the items by the lines of text (CR LF, LF or CR ends a line).
  void SetText(const std::string& text);
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
  bool sorted_ = false;
};

// The upper-case form of an ASCII letter; every other byte as it is (the
// Latin-1 pages compare letters beyond ASCII exactly).
constexpr char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-insensitive comparison of byte strings (ASCII letters only, as the
// Latin-1 pages expect).
int CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
// Removes leading and trailing bytes with codes 0..32.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// Decimal conversion as the pages need it: whole text or the default.
long long StrToInt64Def(const std::string& s, long long def);
int StrToIntDef(const std::string& s, int def);
// Replaces every occurrence (or the first only).
std::string StringReplace(const std::string& s, const std::string& from, const std::string& to,
                          bool all = true);

}  // namespace qv
