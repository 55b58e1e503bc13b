// Template filter costs, each beside its floor in the same run:
//  - throughput on a 1 MB template with an entry about every 100 bytes,
//    against writing the same bytes into the capture in one piece and against
//    a plain copy;
//  - a 10,000-entry file listing written as 80,000 one-line templates through
//    RenderToText (the data pages' way), against writing the same lines
//    straight to the response.
// The benchmarks run inside one real request (memory streams), as the pages do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/HUtils.h"

namespace {

using namespace qv;

class TMemoryEngine : public THttpEngine {
 public:
  void WriteHeaderLine(const std::string&, const std::string&) override {}
  void EndHeaders() override {}
};

class TTemplate : public THttpTextFilterComponent {
 public:
  std::string text;
  void Render() override { FilterText(text); }
};

class TVerbatim : public THttpComponent {
 public:
  std::string text;
  void Render() override { HttpWrite(text); }
};

void WriteEntry(const std::string& name, bool&) {
  if (name == "name") HttpWrite("report-2024.txt");
  else HttpWrite("C:\\data\\");
}

// About 1 MB of page text: 94 bytes of markup, then an entry (6 or 8 bytes),
// with an IF block now and then.
const std::string& BigTemplate() {
  static const std::string text = [] {
    const std::string markup =
        "<tr><td class=\"cell\"><a href=\"qv_admin_light.qvc?type=file\">entry</a></td><td>12 345</td> ";
    std::string t;
    int i = 0;
    while (t.size() < (1u << 20)) {
      t += markup.substr(0, 94);
      t += (i % 2 == 0) ? "%name%" : "#actdir#";
      if (++i % 50 == 0) t += "%IF FORMVAR(\"type\")=\"file\"%";
      if (i % 50 == 1 && i > 1) t += "%ELSE%-%ENDIF%";
    }
    return t;
  }();
  return text;
}

// The lines of a 10,000-entry listing: "<tr>", six cells, "</tr>".
const std::vector<std::string>& ListingLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 10000; ++i) {
      std::string name = "file" + std::to_string(i) + ".txt";
      v.push_back("<tr>");
      v.push_back("<td class=\"name\"><a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=C:\\data\\&filename=" +
                  name + "\">" + name + "</a></td>");
      v.push_back("<td class=\"type\">File</td>");
      v.push_back("<td class=\"size\" align=\"right\">" + std::to_string(1000 + i * 37) + "</td>");
      v.push_back("<td class=\"date\">2026-12-13 01:40:12</td>");
      v.push_back("<td class=\"check\"><input type=\"checkbox\" name=\"delete." + name + "\" value=\"ok\"></td>");
      v.push_back("<td class=\"radio\">%actdir%</td>");
      v.push_back("</tr>");
    }
    return v;
  }();
  return lines;
}

void BM_FilterTemplate1MB(benchmark::State& state) {
  TTemplate f;
  f.text = BigTemplate();
  f.OnHttpEntry = WriteEntry;
  for (auto _ : state) {
    std::string out = f.RenderToText();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_FilterTemplate1MB)->Unit(benchmark::kMillisecond);

// Floor: the same bytes into the capture in one write.
void BM_Floor_Capture1MB(benchmark::State& state) {
  TVerbatim v;
  v.text = BigTemplate();
  for (auto _ : state) {
    std::string out = v.RenderToText();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.text.size()));
}
BENCHMARK(BM_Floor_Capture1MB)->Unit(benchmark::kMillisecond);

// Floor: a plain copy of the bytes.
void BM_Floor_Copy1MB(benchmark::State& state) {
  const std::string& t = BigTemplate();
  for (auto _ : state) {
    std::string out(t);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_Floor_Copy1MB)->Unit(benchmark::kMillisecond);

// The listing as the data pages write it: one line in the memo filter,
// RenderToText, then the engine's Write.
void BM_Listing80000LinesRenderToText(benchmark::State& state) {
  THttpMemoFilter memo;
  memo.OnHttpEntry = WriteEntry;
  const auto& lines = ListingLines();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      memo.Text.Clear();
      memo.Text.Add(line);
      GlobalEngine->Write(memo.RenderToText());
    }
    state.PauseTiming();
    GlobalEngine->ClearOutput();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_Listing80000LinesRenderToText)->Unit(benchmark::kMillisecond);

// Floor: the same lines written straight to the response.
void BM_Floor_Listing80000LinesWrite(benchmark::State& state) {
  const auto& lines = ListingLines();
  for (auto _ : state) {
    for (const std::string& line : lines) GlobalEngine->Write(line + "\r\n");
    state.PauseTiming();
    GlobalEngine->ClearOutput();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_Floor_Listing80000LinesWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TMemoryEngine engine;
  engine.OnExecRequest = [](TObject*) { benchmark::RunSpecifiedBenchmarks(); };
  auto vars = std::make_unique<TStringList>(true);
  vars->Add("REQUEST_METHOD=GET");
  vars->Add("QUERY_STRING=type=file");
  TMemoryStream input, output;
  engine.ProcessRequest(&input, &output, std::move(vars));
  benchmark::Shutdown();
  return 0;
}
