#include "admin/FileManager.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <unordered_set>

#include "admin/DataFiles.h"
#include "admin/DataPage.h"
#include "admin/Form.h"
#include "engine/HttpEng.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "xml/xmlTools.h"

namespace qv {

using platform::SearchRec;

namespace {

// The first `count` bytes of a stream: a download sends exactly the length it
// announced, even when the file grows meanwhile (a log being written).
class TLeadingBytes : public TStream {
 public:
  TLeadingBytes(TStream& source, long long count) : source_(source), left_(count), size_(count) {}
  std::string ClassName() const override { return "TLeadingBytes"; }
  long long Read(void* buffer, long long count) override {
    long long n = source_.Read(buffer, std::min(count, left_));
    if (n > 0) left_ -= n;
    return n;
  }
  long long Write(const void*, long long) override { return 0; }
  long long Position() const override { return size_ - left_; }
  long long Size() const override { return size_; }
  bool Seek(long long) override { return false; }
  bool HasKnownSize() const override { return true; }

 private:
  TStream& source_;
  long long left_, size_;
};

// The start of every link that changes the directory.
constexpr const char* kDirHref = "<a href=\"qv_admin_light.qvc?type=file&actdir=";

bool AtLeast(AccessLevel level, AccessLevel needed) {
  return static_cast<int>(level) >= static_cast<int>(needed);
}

// A failed directory operation ends the request through the engine's error
// page, as any input/output failure does. Names stay out of the message: the
// page and the log need the failure, not the path.
[[noreturn]] void IoError(const std::string& what) {
  throw Exception("I/O error: " + what + " (" + platform::LastErrorText() + ")");
}

// One enumerated entry, kept apart from the search record so that a directory
// can be changed after it has been read.
struct Entry {
  std::string Name;
  uint32_t Attr;
  long long Size;
  TDateTime Time;
};

std::vector<Entry> ReadEntries(const std::string& dir, uint32_t attr) {
  std::vector<Entry> entries;
  SearchRec rec;
  if (platform::FindFirst(dir + "*.*", attr, rec)) {
    do entries.push_back({std::move(rec.Name), rec.Attr, rec.Size, rec.Time});
    while (platform::FindNext(rec));
    platform::FindClose(rec);
  }
  return entries;
}

// True when one URL decoding changes text: it holds a "+" or a "%" followed
// by two hexadecimal digits.
bool DecodingChanges(const std::string& text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') return true;
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) return true;
  }
  return false;
}

// A directory or file name as a value in a link's query. The request decodes
// the query once and the file manager decodes "actdir" and "filename" once
// more, so a name that a decoding would change ("a+b.txt", "100%41.txt") is
// encoded twice; any other name once, which reads back the same.
// `encoded` is UrlEncode(text), which the caller has already.
void AppendLinkValue(std::string& out, const std::string& text, const std::string& encoded) {
  if (DecodingChanges(text)) out.append(UrlEncode(encoded));
  else out.append(encoded);
}
std::string LinkValue(const std::string& text) {
  std::string out;
  AppendLinkValue(out, text, UrlEncode(text));
  return out;
}

// Entries in name order, letter case ignored (ties in byte order), as a
// Windows volume lists a directory; the order this system's directories keep
// means nothing to a reader. Each name's upper-case key is made once, all of
// them side by side in one text, so that the sort moves small records only.
// The first 16 bytes of each key also sit in the record, as two numbers that
// order as the bytes do (a name holds no NUL, so the zeros that pad a short
// one order it before its longer namesakes): most comparisons end there.
std::vector<Entry> SortedByName(std::vector<Entry> entries) {
  struct TKey {
    uint64_t Head[2];
    size_t At, Size, Index;
  };
  size_t total = 0;
  for (const Entry& e : entries) total += e.Name.size();
  std::string text;
  text.reserve(total);
  std::vector<TKey> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    TKey key{{0, 0}, text.size(), entries[i].Name.size(), i};
    size_t k = 0;
    for (char c : entries[i].Name) {
      const char up = UpCase(c);
      text += up;
      if (k < 16) key.Head[k / 8] |= uint64_t{static_cast<unsigned char>(up)} << (56 - 8 * (k % 8));
      ++k;
    }
    keys.push_back(key);
  }
  const std::string_view all(text);
  std::sort(keys.begin(), keys.end(), [&entries, all](const TKey& a, const TKey& b) {
    if (a.Head[0] != b.Head[0]) return a.Head[0] < b.Head[0];
    if (a.Head[1] != b.Head[1]) return a.Head[1] < b.Head[1];
    const int c = all.substr(a.At, a.Size).compare(all.substr(b.At, b.Size));
    return c != 0 ? c < 0 : entries[a.Index].Name < entries[b.Index].Name;
  });
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const TKey& k : keys) sorted.push_back(std::move(entries[k.Index]));
  return sorted;
}

// The check box and the radio button of an entry, by its URL-encoded name.
void AppendCheckbox(std::string& out, const std::string& nameUrl) {
  out.append("<input type=\"checkbox\" name=\"delete.").append(nameUrl).append("\" value=\"ok\">");
}
void AppendRadioButton(std::string& out, const std::string& nameUrl) {
  out.append("<input type=\"radio\" name=\"copymove\" value=\"").append(nameUrl).append("\">");
}

// A cell template cut at its first "%data%" once for the whole table, so
// that each row only joins the pieces (as CellValue does for a single cell).
struct TRowCell {
  std::string Before, After;
  bool HasData = false;
};

std::vector<TRowCell> SplitRowCells(const std::vector<std::string>& rowCells) {
  static const std::string kData = "%data%";
  std::vector<TRowCell> cells;
  for (const std::string& cell : rowCells) {
    const size_t at = cell.find(kData);
    if (at == std::string::npos) cells.push_back({cell, std::string(), false});
    else cells.push_back({cell.substr(0, at), cell.substr(at + kData.size()), true});
  }
  return cells;
}

// Lines go to a list that keeps them or into the rendered page text (the
// line's buffer then serves the next line).
void Emit(TStringList& out, std::string& line) { out.Add(line); }
void Emit(TPageText& out, std::string& line) { out.Put(line); }

// The rows of the table: cell k gets values[k], cells without a value lose
// their placeholder. Each line is built in one buffer that keeps its memory
// from line to line, with room for the line end it gets when sent.
template <class Out>
class TRows {
 public:
  TRows(Out& out, const std::vector<TRowCell>& cells) : out_(out), cells_(cells) { line_.reserve(256); }
  void Add(std::initializer_list<std::string_view> values) {
    Line("<tr>");
    auto value = values.begin();
    for (const TRowCell& cell : cells_) {
      const std::string_view v = value != values.end() ? *value : std::string_view();
      if (value != values.end()) ++value;
      line_.clear();
      line_.append(cell.Before);
      if (cell.HasData) line_.append(v);
      line_.append(cell.After);
      Emit(out_, line_);
    }
    Line("</tr>");
  }

 private:
  void Line(std::string_view text) {
    line_.assign(text);
    Emit(out_, line_);
  }
  Out& out_;
  const std::vector<TRowCell>& cells_;
  std::string line_;
};

template <class Out>
void AddDirectoryRows(const DirectoryAccess& access, TRows<Out>& rows) {
  const std::string& actDir = access.ActDir;
  const std::string actDirLink = LinkValue(actDir);
  rows.Add({kDirHref + LinkValue(ParentDir(actDir)) + "\">Parent Dir</a>"});

  // The directory is read once; directories come first, and hidden and
  // system directories stay out of their rows (a search for directories only
  // would not report them).
  const std::vector<Entry> entries = SortedByName(ReadEntries(access.PhysicalDir, platform::faAnyFile));
  constexpr uint32_t kNotListedDir = platform::faHidden | platform::faSysFile | platform::faVolumeID;
  for (const Entry& e : entries) {
    if (!(e.Attr & platform::faDirectory) || (e.Attr & kNotListedDir) || e.Name == "." || e.Name == "..") continue;
    AccessLevel level = EntryLevel(access, e.Name);
    if (level == AccessLevel::Hide) continue;
    // A name that is not one path component in this system's path form (a
    // "\" or a control character in it) cannot be reached by a link or named
    // by a request: it is shown, and offers nothing.
    const bool usable = IsEntryName(e.Name);
    const std::string name = HtmlText(e.Name);
    const std::string nameUrl = UrlEncode(e.Name);
    std::string link = name;
    if (usable) {
      link.clear();
      link.append(kDirHref).append(actDirLink);
      AppendLinkValue(link, e.Name, nameUrl);
      link.append("\\\">").append(name).append("</a>");
    }
    std::string check;
    if (usable && level == AccessLevel::Write) AppendCheckbox(check, nameUrl);
    rows.Add({link, "Dir", "", ListingDateTime(e.Time), check, ""});
  }

  // The cell values of a file row, built in buffers that keep their memory
  // from one row to the next.
  constexpr std::string_view kDownloadHref = "<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=";
  std::string first, check, radio;
  for (const Entry& e : entries) {
    if (e.Attr & platform::faDirectory) continue;
    AccessLevel level = EntryLevel(access, e.Name);
    if (level == AccessLevel::Hide) continue;
    if (!IsEntryName(e.Name)) level = AccessLevel::Show;
    const std::string name = HtmlText(e.Name);
    const std::string nameUrl = UrlEncode(e.Name);
    first.clear();
    check.clear();
    radio.clear();
    if (AtLeast(level, AccessLevel::Read)) {
      first.append(kDownloadHref).append(actDirLink).append("&filename=");
      AppendLinkValue(first, e.Name, nameUrl);
      first.append("\">");
      first.append(name).append("</a>");
    } else {
      first = name;
    }
    if (level == AccessLevel::Write) {
      AppendCheckbox(check, nameUrl);
      AppendRadioButton(radio, nameUrl);
    }
    rows.Add({first, AttributeLetters(e.Attr), GroupedSize(e.Size), ListingDateTime(e.Time), check, radio});
  }
}

template <class Out>
void AddTopLevelRows(const DirectoryAccess& access, TRows<Out>& rows) {
  if (access.RootDirMode) {
    for (const std::string& root : access.RootNames) {
      std::string name = HtmlText(root);
      rows.Add({kDirHref + LinkValue(root) + "\\\">" + name + "</a>", "RootDir"});
    }
    return;
  }
  for (char letter = 'C'; letter <= 'T'; ++letter) {
    long long size = platform::DriveSize(letter);
    if (size < 0) continue;
    std::string drive = std::string(1, letter) + ":\\";
    rows.Add({kDirHref + drive + "\">" + drive + "</a>", "Drive", GroupedSize(size)});
  }
}

// ---- the page -------------------------------------------------------------------------

class TFileManager {
 public:
  void Run();

 private:
  void LoadPageTemplate();
  void ResolveDirectory();
  void Download(bool fromShortcut);
  void MakeDirectory();
  void Delete(bool fromShortcut);
  void Upload();
  void CopyMove();
  void SendListing();
  // Sets the message and shows the listing.
  void Refuse(PageMessage code) {
    App.ErrorCode = code;
    SendListing();
  }

  DirectoryAccess access_;
  TPagePieces pieces_;
};

void TFileManager::Run() {
  LoadPageTemplate();
  if (ButtonPressed("download")) {
    Download(false);
  } else if (ButtonPressed("mkdir")) {
    MakeDirectory();
  } else if (ButtonPressed("delete")) {
    Delete(false);
  } else if (ButtonPressed("upload")) {
    Upload();
  } else if (ButtonPressed("copy") || ButtonPressed("move")) {
    CopyMove();
  } else {
    const std::string& command = App.ShortcutCommand;
    if (command == "downloadfile") Download(true);
    else if (command == "deletefile") Delete(true);
    else if (command == "copyfile" || command == "movefile") CopyMove();
    else SendListing();
  }
}

void TFileManager::LoadPageTemplate() {
  App.ActDir.clear();
  qv::LoadPageTemplate(kFileManagerTemplate, 2, 6, pieces_);
}

void TFileManager::ResolveDirectory() {
  std::string actDir = App.ShortcutDir;
  if (actDir.empty()) actDir = UrlDecode(HttpGetVariable("actdir", ""));
  size_t cr = actDir.find('\r');
  if (cr != std::string::npos) actDir.erase(cr);
  access_ = ResolveAccess(actDir, *App.UserDoc, App.Groups());
  App.ActDir = access_.ActDir;
  if (access_.ErrorCode) App.ErrorCode = access_.ErrorCode;
}

void TFileManager::Download(bool fromShortcut) {
  ResolveDirectory();
  if (!AtLeast(access_.DirLevel, AccessLevel::Read)) return Refuse(msgNoAccess);
  // Without a directory a name would be taken relative to the program's own.
  if (access_.PhysicalDir.empty()) return Refuse(msgNotFound);
  std::string name = fromShortcut ? App.ShortcutFile : UrlDecode(HttpGetVariable("filename", ""));
  if (!IsEntryName(name) || !AtLeast(EntryLevel(access_, name), AccessLevel::Read)) return Refuse(msgNoAccess);
  std::string path = access_.PhysicalDir + name;
  if (!platform::FileExists(path)) return Refuse(msgNotFound);
  // A device or a pipe has no end to send (or blocks the opening): only files
  // with bytes of their own are downloads.
  if (!platform::PlainFileExists(path)) return Refuse(msgNoAccess);

  // Opened before the download is announced, so that a file that cannot be
  // read ends with the error page rather than with half a download.
  TFileStream stream(path, TFileStream::OpenRead);
  GlobalEngine->PrepareDownload("application/octet-stream", path);
  // The length goes out with the headers, so that a download cut short (the
  // program ended half-way) arrives as a short one rather than as a whole
  // smaller file.
  TLeadingBytes bytes(stream, std::max(stream.Size(), 0LL));
  GlobalEngine->AddHeader("Content-Length", std::to_string(bytes.Size()));
  GlobalEngine->WriteStream(bytes);
}

void TFileManager::MakeDirectory() {
  ResolveDirectory();
  if (!AtLeast(access_.DirLevel, AccessLevel::Write)) return Refuse(msgNoAccess);
  if (access_.PhysicalDir.empty()) return Refuse(msgNotFound);
  std::string name = HttpGetVariable("dir_input", "");
  if (!IsEntryName(name) || EntryLevel(access_, name) != AccessLevel::Write) return Refuse(msgNoAccess);
  // The directory is made by its full path: the process's current directory
  // stays where the program's own files are.
  if (!platform::DirectoryExists(access_.PhysicalDir)) IoError("cannot change to the directory");
  std::string path = access_.PhysicalDir + name;
  if (platform::FileExists(path) || platform::DirectoryExists(path)) IoError("the name already exists");
  if (!platform::CreateDir(path)) IoError("cannot create the directory");
  SendListing();
}

void TFileManager::Delete(bool fromShortcut) {
  ResolveDirectory();
  if (!AtLeast(access_.DirLevel, AccessLevel::Write)) return Refuse(msgNoAccess);
  if (access_.PhysicalDir.empty()) return Refuse(msgNotFound);

  if (fromShortcut) {
    const std::string& name = App.ShortcutFile;
    if (!IsEntryName(name) || EntryLevel(access_, name) != AccessLevel::Write) return Refuse(msgNoAccess);
    platform::RemoveFile(access_.PhysicalDir + name);  // a failure is not reported
    return SendListing();
  }

  // The ticked entries, by the exact names of their variables: variable names
  // compare without regard to case, and here "a.txt" and "A.txt" are two files.
  std::unordered_set<std::string> ticked;
  if (TStringList* vars = GlobalEngine->Variables())
    for (int i = 0; i < vars->Count(); ++i)
      if (!Trim(vars->ValueFromIndex(i)).empty()) ticked.insert(vars->Names(i));

  bool refused = false;
  for (const Entry& e : ReadEntries(access_.PhysicalDir, platform::faAnyFile)) {
    if (!IsEntryName(e.Name) || !ticked.count("delete." + UrlEncode(e.Name))) continue;
    if (EntryLevel(access_, e.Name) != AccessLevel::Write) {
      refused = true;
      continue;
    }
    std::string path = access_.PhysicalDir + e.Name;
    if (e.Attr & platform::faDirectory) {
      if (!platform::RemoveDir(path)) IoError("cannot remove the directory");
    } else {
      platform::RemoveFile(path);  // a failure is not reported
    }
  }
  if (refused) App.ErrorCode = msgNoAccess;
  SendListing();
}

void TFileManager::Upload() {
  ResolveDirectory();
  if (!AtLeast(access_.DirLevel, AccessLevel::Write)) return Refuse(msgNoAccess);
  if (access_.PhysicalDir.empty()) return Refuse(msgNotFound);
  std::string name = ClientFileName(FormDataFileName(HttpGetVariable("upload_input", "")));
  if (name.empty()) return Refuse(msgUploadFailed);  // no file was sent
  if (!IsEntryName(name) || EntryLevel(access_, name) != AccessLevel::Write) return Refuse(msgNoAccess);
  // Only the file the engine itself received in this request is moved: the
  // variable could otherwise name any file on the server.
  std::string temp = HttpGetVariable("upload_input_FILENAME", "");
  if (temp.empty() || !GlobalEngine->IsRequestTempFile(temp)) return Refuse(msgUploadFailed);

  // The received file is first moved beside the one it replaces, under a
  // name of its own, and then renamed over it in one step: a move that fails
  // (another file system that is full, say) leaves the old file as it was
  // instead of losing both.
  const std::string target = access_.PhysicalDir + name;
  uint64_t tag = 0;
  platform::SecureRandom(&tag, sizeof tag);
  const std::string staged = access_.PhysicalDir + "~qv_upload." + std::to_string(tag) + ".tmp";
  if (!platform::RenameFile(temp, staged)) {
    App.ErrorCode = msgUploadFailed;
  } else if (!platform::RenameOver(staged, target)) {
    platform::RemoveFile(staged);
    App.ErrorCode = msgUploadFailed;
  }
  SendListing();
}

void TFileManager::CopyMove() {
  ResolveDirectory();
  Refuse(msgDeactivated);
}

void TFileManager::SendListing() {
  ResolveDirectory();
  // A directory that does not exist (or cannot be reached) shows the top
  // level, and the page names no directory: never the working directory.
  if (access_.PhysicalDir.empty()) {
    access_.ActDir.clear();
    App.ActDir.clear();
  }
  // The page is rendered into one text as its rows are made, then sent in
  // its portions: a long listing never holds its page as a list of lines.
  SendRenderedDataPage(pieces_, [this](TPageText& out) { AddListingRows(access_, pieces_.Cells[1], out); });
}

}  // namespace

// ---- the pieces ---------------------------------------------------------------------------

bool IsEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '\\' || c == '/' || c < 32 || c == 127) return false;
  return true;
}

std::string GroupedSize(long long size) {
  std::string digits = std::to_string(size < 0 ? 0 : size);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string ListingDateTime(TDateTime time) {
  const TDateParts p = DecodeDateTime(time);
  if (p.year < 0 || p.year > 9999) {
    std::string out;
    out.append(DateToStr(time)).append("&nbsp;&nbsp;&nbsp;&nbsp;").append(TimeToStr(time));
    return out;
  }
  // A listing has a date in every row: the usual years are written digit by
  // digit from one decoding, as DateToStr and TimeToStr would write them.
  char buf[48];
  char* at = buf;
  auto digits = [&at](int value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10) at[k] = static_cast<char>('0' + value % 10);
    at += width;
  };
  digits(p.year, 4);
  *at++ = '-';
  digits(p.month, 2);
  *at++ = '-';
  digits(p.day, 2);
  static constexpr std::string_view kGap = "&nbsp;&nbsp;&nbsp;&nbsp;";
  at = std::copy(kGap.begin(), kGap.end(), at);
  digits(p.hour, 2);
  *at++ = ':';
  digits(p.minute, 2);
  *at++ = ':';
  digits(p.second, 2);
  return std::string(buf, at);
}

std::string AttributeLetters(uint32_t attr) {
  std::string out;
  if (attr & platform::faReadOnly) out += 'R';
  if (attr & platform::faHidden) out += 'H';
  if (attr & platform::faSysFile) out += 'S';
  if (attr & platform::faVolumeID) out += 'V';
  if (attr & platform::faArchive) out += 'A';
  return out;
}

std::string ParentDir(const std::string& actDir) {
  size_t last = actDir.rfind('\\');
  if (last == std::string::npos) return "";
  std::string rest = actDir.substr(0, last);
  size_t sep = rest.rfind('\\');
  return sep == std::string::npos ? std::string() : rest.substr(0, sep + 1);
}

std::string FormDataFileName(const std::string& sent) {
  // Browsers escape exactly these three in a form's file name; anything else
  // ("+", "%41") is part of the name.
  std::string out;
  out.reserve(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '%' && i + 2 < sent.size()) {
      const std::string code = UpperCase(sent.substr(i + 1, 2));
      const char c = code == "22" ? '"' : code == "0D" ? '\r' : code == "0A" ? '\n' : 0;
      if (c) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += sent[i];
  }
  return out;
}

std::string ClientFileName(const std::string& clientName) {
  size_t sep = clientName.find_last_of("\\:");
  return sep == std::string::npos ? clientName : clientName.substr(sep + 1);
}

bool ListsDirectory(const DirectoryAccess& access) {
  return !access.ActDir.empty() && !access.PhysicalDir.empty() && access.DirLevel != AccessLevel::Hide;
}

namespace {

template <class Out>
void AddRows(const DirectoryAccess& access, const std::vector<std::string>& rowCells, Out& out) {
  const std::vector<TRowCell> cells = SplitRowCells(rowCells);
  TRows<Out> rows(out, cells);
  if (ListsDirectory(access)) AddDirectoryRows(access, rows);
  else AddTopLevelRows(access, rows);
}

}  // namespace

void AddListingRows(const DirectoryAccess& access, const std::vector<std::string>& rowCells, TStringList& out) {
  AddRows(access, rowCells, out);
}
void AddListingRows(const DirectoryAccess& access, const std::vector<std::string>& rowCells, TPageText& out) {
  AddRows(access, rowCells, out);
}

void FileManagerPage() {
  TFileManager page;
  page.Run();
}

}  // namespace qv
