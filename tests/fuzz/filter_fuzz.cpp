// FilterText on arbitrary templates inside a real request: entries, IF blocks
// and their conditions, the fallbacks, a handler that declines some entries
// and runs nested filters, and the conditions evaluated on their own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/HUtils.h"
#include "engine/RequestContext.h"

namespace {

using namespace qv;

class TFuzzEngine : public THttpEngine {
 public:
  void WriteHeaderLine(const std::string&, const std::string&) override {}
  void EndHeaders() override {}
};

class TTemplate : public THttpTextFilterComponent {
 public:
  std::string text;
  void Render() override { FilterText(text); }
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void RunFilters(const std::string& input) {
  RequestContext& ctx = CurrentRequest();
  const int level = ctx.filterLevel, run = ctx.filterRun;
  int nesting = 0;

  THttpMemoFilter inner;
  inner.Text.Add("%IF FORMVAR(\"n\")>5%<%x%>%ELSEIF b%no%ELSE%%nest%%ENDIF%");
  TTemplate outer;
  outer.text = input;

  // Names that begin with an upper-case letter fall through to the filter's
  // own fallbacks; "nest" runs another filter from inside the handler.
  THttpEntryEvent onEntry = [&](const std::string& name, bool& handled) {
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
      handled = false;
      return;
    }
    if (name == "nest" && nesting < 3) {
      ++nesting;
      inner.Render();
      --nesting;
      return;
    }
    HttpWrite("[" + name + "]");
  };
  inner.OnHttpEntry = onEntry;
  outer.OnHttpEntry = onEntry;
  outer.OnHttpLogicalEntry = [](const std::string& name, bool& value) { value = name.size() % 2 == 1; };
  inner.OnHttpLogicalEntry = outer.OnHttpLogicalEntry;

  std::string text = outer.RenderToText();
  Check(!ctx.capture);
  outer.FilterText(input);  // into the response
  Check(ctx.filterLevel == level && ctx.filterRun == run);

  // Conditions longer than an entry can hold never reach the filter.
  if (input.size() <= static_cast<size_t>(kMaxEntryLengthWithArguments)) {
    outer.EvaluateCondition(input);
    TTemplate plain;  // without OnHttpLogicalEntry
    plain.EvaluateCondition(input);
    EvaluateOperand(input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzEngine* engine = new TFuzzEngine;
  std::string input(reinterpret_cast<const char*>(data), size);
  engine->OnExecRequest = [&](TObject*) { RunFilters(input); };
  auto vars = std::make_unique<TStringList>(true);
  vars->Add("REQUEST_METHOD=GET");
  vars->Add("QUERY_STRING=a=x&b=y&n=7&m=12&shared=request");
  vars->Add("REMOTE_ADDR=10.0.0.7");
  vars->Add("SHARED=server");
  TMemoryStream in, out;
  engine->ProcessRequest(&in, &out, std::move(vars));
  return 0;
}
