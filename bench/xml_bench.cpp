// Loading 1 MB documents, realistic and hostile, against a floor measured in
// the same run: one pass over the bytes that counts the "<" (no parser can do
// less). The figure that matters is CPU time per load of the hostile inputs
// (well under a second) and its ratio to the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xml/xmlTools.h"

namespace {

constexpr size_t kSize = 1 << 20;

std::string Repeat(const std::string& piece, size_t size) {
  std::string s;
  s.reserve(size + piece.size());
  while (s.size() + piece.size() <= size) s += piece;
  return s;
}

// A groups file with as many groups as fit in `size` bytes, in the writer's
// format.
std::string GroupsOfSize(size_t size) {
  const std::string group =
      "  <group>\r\n    <id>webmasters</id>\r\n    <processmanager>allow</processmanager>\r\n"
      "    <servermanager>deny</servermanager>\r\n    <rootdirs>\r\n      <dir>\r\n        <name>www</name>\r\n"
      "        <path>C:\\inetpub\\wwwroot\\</path>\r\n      </dir>\r\n    </rootdirs>\r\n    <access>\r\n"
      "      <dir>\r\n        <id>C:\\inetpub\\wwwroot\\</id>\r\n        <allow>write</allow>\r\n"
      "        <file>\r\n          <id>web.config</id>\r\n          <allow>read</allow>\r\n        </file>\r\n"
      "      </dir>\r\n    </access>\r\n  </group>\r\n";
  return "<?xml version=\"1.0\"?>\r\n\r\n<groups>\r\n" + Repeat(group, size - 40) + "</groups>\r\n";
}

std::string RealisticGroups() { return GroupsOfSize(kSize); }

// The size of the files a request reads (conf.xml and groups.xml as shipped
// are 2 KB together): here the fixed costs of a load show, not the per-byte ones.
std::string SmallGroups() { return GroupsOfSize(2048); }

// Elements opened and never closed: every level's closing tag is searched for
// in the whole rest of the text.
std::string DeepUnclosed() { return Repeat("<a>", kSize); }

// A proper nest of distinct names, about 60 000 levels deep.
std::string DeepDistinct() {
  std::string open;
  std::vector<std::string> names;
  size_t size = 40;
  for (int i = 0; size < kSize; ++i) {
    names.push_back("n" + std::to_string(i));
    open += "<" + names.back() + ">";
    size += 2 * names.back().size() + 5;
  }
  std::string text = open + "x";
  for (auto it = names.rbegin(); it != names.rend(); ++it) text += "</" + *it + ">";
  return text;
}

// One name nested in itself: each closing tag matches the innermost opening.
std::string DeepSameName() {
  std::string half = Repeat("<a>", kSize / 2 - 1);
  return half + "x" + Repeat("</a>", kSize / 2 - 1);
}

// 120 000 siblings under one root: as many columns.
std::string Wide() { return "<r>" + Repeat("<s>x</s>", kSize - 10) + "</r>"; }

// A deep nest holding many siblings: the table would be depth x width cells.
std::string DeepAndWide() { return Repeat("<d>", kSize / 4) + Repeat("<s>x</s>", kSize * 3 / 4); }

// Long names with closing tags that almost match: a plain search compares
// each near miss character by character.
std::string NearMissNames() {
  std::string name(1000, 'a');
  return Repeat("<" + name + ">" + "</" + name.substr(1) + ">", kSize);
}

std::string Garbage() {
  std::mt19937 rng(42);
  std::string s(kSize, '\0');
  const char alphabet[] = "<>/ a\r\n";
  for (auto& c : s) c = (rng() % 4 == 0) ? static_cast<char>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

void Floor(benchmark::State& state) {
  const std::string text = RealisticGroups();
  for (auto _ : state) {
    size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Floor)->Unit(benchmark::kMillisecond);

template <std::string (*Make)()>
void Load(benchmark::State& state) {
  const std::string text = Make();
  int cells = 0;
  for (auto _ : state) {
    qv::XMLFile doc;
    doc.LoadFromString(text);
    cells = doc.Grid->RowCount() * doc.Grid->ColCount();
    benchmark::DoNotOptimize(doc.GetValue("groups.group.id"));
  }
  state.counters["cells"] = cells;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_TEMPLATE(Load, SmallGroups)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(Load, RealisticGroups)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, DeepUnclosed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, DeepDistinct)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, DeepSameName)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, Wide)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, DeepAndWide)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, NearMissNames)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Load, Garbage)->Unit(benchmark::kMillisecond);

// Writing the realistic document back (for scale; not a limit).
void SaveRealistic(benchmark::State& state) {
  qv::XMLFile doc;
  doc.LoadFromString(RealisticGroups());
  for (auto _ : state) benchmark::DoNotOptimize(doc.SaveToString());
}
BENCHMARK(SaveRealistic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
