// Pages of the administration program inside the test process: the form, an
// engine on memory streams, and a copy of the package as the working
// directory. This is where an account other than the built-in administrator
// can be given to a page (a real login always yields the administrator), so
// the rights checks of the pages are driven from here.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/Form.h"
#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "tests/unit/cgi_harness.h"
#include "xml/xmlTools.h"

namespace qv::pagetest {

// Writes the response, headers included, into a memory stream.
class TMemoryEngine : public THttpEngine {
 public:
  void WriteHeaderLine(const std::string& name, const std::string& value) override {
    CurrentRequest().output->WriteString((value.empty() ? name : name + ": " + value) + "\r\n");
  }
  void EndHeaders() override { CurrentRequest().output->WriteString("\r\n"); }

  // Runs handler as the request of the query string; returns the whole response.
  std::string Run(const std::string& query, const std::function<void()>& handler) {
    OnExecRequest = [&](TObject*) { handler(); };
    auto vars = std::make_unique<TStringList>(true);
    vars->Add("REQUEST_METHOD=GET");
    vars->Add("QUERY_STRING=" + query);
    TMemoryStream input, output;
    ProcessRequest(&input, &output, std::move(vars));
    return output.Data();
  }
};

// One form for the process; each test gets a fresh package copy as the working
// directory and the request state of an account of the given group.
class PageInProcess {
 public:
  PageInProcess() {
    if (!Form1) new TForm1;  // lives until the process ends, as in the program
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(tree.root);
  }
  ~PageInProcess() { std::filesystem::current_path(oldDir_); }

  // Runs page for an account of `group` with the shipped groups.xml; returns
  // the response (headers and body).
  std::string RunAs(const std::string& group, const std::string& query, void (*page)()) {
    return engine.Run(query, [&] {
      App.ConfDoc = std::make_unique<XMLFile>();
      App.GroupsDoc = std::make_unique<XMLFile>();
      App.GroupsDoc->Load("qv_admin_light\\groups.xml");
      App.UserDoc = std::make_unique<XMLFile>();
      App.UserDoc->LoadFromString("<user><group>" + group + "</group></user>");
      App.ErrorCode = 0;
      page();
    });
  }

  cgitest::FixtureTree tree;
  TMemoryEngine engine;

 private:
  std::filesystem::path oldDir_;
};

inline std::string Headers(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(0, end + 2);
}
inline std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(end + 4);
}

inline constexpr char kMessage18[] = "This function is deactivated in the light version. Download the full version at ";

inline bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

using Rows = std::vector<std::vector<std::string>>;

// The data rows of a page (the header row left out), each as its cells.
inline Rows DataRows(const std::string& body) {
  Rows rows;
  size_t at = body.find("<!--datatable-->");
  const size_t end = body.find("</table>", at);
  for (at = body.find("<tr>\r\n", at); at != std::string::npos && at < end; at = body.find("<tr>\r\n", at)) {
    at += 6;
    size_t close = body.find("\r\n</tr>", at);
    std::string row = body.substr(at, close - at) + "\r\n";
    std::vector<std::string> cells;
    for (size_t p = 0, q; (q = row.find("</td>\r\n", p)) != std::string::npos; p = q + 7)
      cells.push_back(row.substr(p, q + 5 - p));
    rows.push_back(cells);
    at = close;
  }
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// Every file of the data directory but the sessions, with its content.
inline std::map<std::string, std::string> DataTree(const cgitest::FixtureTree& tree) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  const fs::path base = tree.Path("qv_admin_light");
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    const std::string rel = fs::relative(e.path(), base).string();
    if (rel.rfind("sessions", 0) == 0) continue;
    files[rel] = e.is_regular_file() ? tree.ReadFile("qv_admin_light/" + rel) : "<dir>";
  }
  return files;
}

}  // namespace qv::pagetest
