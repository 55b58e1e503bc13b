// Template filter: where entries end, how conditions split and evaluate, and
// what whole templates write through a real request context.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/HUtils.h"
#include "engine/RequestContext.h"
#include "tests/unit/hutils_request.h"

namespace qv {
namespace {

using testing::RunRequest;

// A filter over one template text.
class TTemplate : public THttpTextFilterComponent {
 public:
  std::string text;
  void Render() override { FilterText(text); }
  std::string Run(const std::string& t) {
    text = t;
    return RenderToText();
  }
};

// Writes "[name]" for every entry it is asked about.
void Bracketing(TTemplate& f) {
  f.OnHttpEntry = [](const std::string& name, bool&) { HttpWrite("[" + name + "]"); };
}

// ---- where entries end ------------------------------------------------------------------------

struct EntryCase {
  std::string text;   // begins with the opening delimiter
  std::string entry;  // the entry text, or "-" when the text is no entry
};

TEST(FindEntryEnd, TellsEntriesFromText) {
  const std::string a64(64, 'a'), a65(65, 'a');
  const std::vector<EntryCase> cases = {
      {"%name%", "name"},
      {"#name#", "name"},
      {"%name(1,\"a b\")%", "name(1,\"a b\")"},
      {"%IF FORMVAR(\"x\")=\"1\"%", "IF FORMVAR(\"x\")=\"1\""},
      {"%if a b%", "if a b"},
      {"%ELSEIF x y%", "ELSEIF x y"},
      {"%IF(a<b)%", "IF(a<b)"},
      {"%\xE9t\xE9%", "\xE9t\xE9"},
      {"%a(\"%\")%", "a(\"%\")"},              // the delimiter inside a quoted literal
      {"%a(\"-!&'*+/#\")%", "a(\"-!&'*+/#\")"},  // punctuation inside quotation marks
      {"%a(x))%", "-"},                        // counts unequal at the delimiter
      {"% sure", "-"},                         // "100% sure"
      {"%-60%", "-"},                          // "50%-60%"
      {"%%", "-"},
      {"%ELSE x%", "-"},  // only IF and ELSEIF open a condition with blanks
      {"%a b%", "-"},
      {"%a,b%", "-"},
      {"%a\"b\"%", "-"},  // quotation marks only after "("
      {"%a)%", "-"},
      {"%a<b%", "-"},
      {"%a(()%", "-"},
      {"%a(\"x\"%", "-"},
      {"#a%b#", "-"},  // the other delimiter is punctuation
      {"%a\tb%", "-"},
      {"%name", "-"},
      {"#ffffff><td bgcolor=#", "-"},
      {"%" + a64 + "%", a64},
      {"%" + a65 + "%", "-"},
      {"%f(" + std::string(1021, 'b') + ")%", "f(" + std::string(1021, 'b') + ")"},  // 1024 characters
      {"%f(" + std::string(1022, 'b') + ")%", "-"},                                 // 1025 characters
      // "(" only raises the limit when it comes among the first 63 characters.
      {"%" + std::string(62, 'a') + "(" + std::string(4, 'b') + ")%", std::string(62, 'a') + "(bbbb)"},
      {"%" + std::string(63, 'a') + "(" + std::string(4, 'b') + ")%", "-"},
  };
  for (const EntryCase& c : cases) {
    size_t end = FindEntryEnd(c.text, 1, c.text[0]);
    std::string got = end == kNoEntryEnd ? "-" : c.text.substr(1, end - 1);
    EXPECT_EQ(got, c.entry) << "text: " << c.text;
  }
}

TEST(FindEntryEnd, HonoursMaxEntryLength) {
  EXPECT_EQ(FindEntryEnd("%abcd%", 1, '%', 4), 5u);
  EXPECT_EQ(FindEntryEnd("%abcde%", 1, '%', 4), kNoEntryEnd);
  EXPECT_EQ(FindEntryEnd("%", 1, '%'), kNoEntryEnd);
}

// ---- splitting conditions ------------------------------------------------------------------

struct SplitCase {
  std::string text;
  TConditionOperator op;
  std::string left, right;
};

TEST(SplitCondition, FirstOperatorOutsideQuotesAndParenthesesWins) {
  using Op = TConditionOperator;
  const std::vector<SplitCase> cases = {
      {"a=1", Op::Equal, "a", "1"},
      {" a <> b ", Op::NotEqual, "a", "b"},
      {"a<=b", Op::LessEqual, "a", "b"},
      {"a<b", Op::Less, "a", "b"},
      {"a>=b", Op::GreaterEqual, "a", "b"},
      {"a>b", Op::Greater, "a", "b"},
      {"((a=1))", Op::Equal, "a", "1"},
      {"(a)=(b)", Op::Equal, "(a)", "(b)"},  // not one pair of outer parentheses
      {"(a=1) OR (b=2)", Op::Or, "(a=1)", "(b=2)"},
      {"(a=1)OR(b=2)", Op::Or, "(a=1)", "(b=2)"},
      {"(a=1) and (b=2)", Op::And, "(a=1)", "(b=2)"},
      {"x XOR y", Op::Xor, "x", "y"},
      {"a=1 OR b=2", Op::Equal, "a", "1 OR b=2"},
      {"color = 1", Op::Equal, "color", "1"},  // OR must stand alone
      {"NOT x", Op::Xor, "True", "x"},
      {"NOT(x)", Op::Xor, "True", "(x)"},
      {"(a=1) AND NOT (b=2)", Op::And, "(a=1)", "NOT (b=2)"},
      {"FORMVAR(\"a=b\")=\"c<d\"", Op::Equal, "FORMVAR(\"a=b\")", "\"c<d\""},
      {"\"a<b\"", Op::None, "\"a<b\"", ""},
      {"(ready)", Op::None, "ready", ""},
  };
  for (const SplitCase& c : cases) {
    TSplitCondition s = SplitCondition(c.text);
    EXPECT_EQ(s.op, c.op) << "condition: " << c.text;
    EXPECT_EQ(s.left, c.left) << "condition: " << c.text;
    EXPECT_EQ(s.right, c.right) << "condition: " << c.text;
  }
}

// ---- evaluating conditions in a request -------------------------------------------------------

struct ConditionCase {
  std::string condition;
  bool value;
};

TEST(EvaluateCondition, ComparisonsAndLogic) {
  const std::vector<ConditionCase> cases = {
      {"(FORMVAR(\"a\")=\"x\") AND (FORMVAR(\"b\")=\"y\")", true},
      {"(FORMVAR(\"a\")=\"X\") AND (FORMVAR(\"b\")=\"Y\")", true},  // = ignores letter case
      {"(FORMVAR(\"a\")=\"x\") AND (FORMVAR(\"b\")=\"z\")", false},
      {"(FORMVAR(\"a\")=\"z\") OR (FORMVAR(\"b\")=\"y\")", true},
      {"(FORMVAR(\"a\")=\"x\") XOR (FORMVAR(\"b\")=\"y\")", false},
      {"FORMVAR(\"a\")=\"x\" AND FORMVAR(\"b\")=\"y\"", false},  // splits at "=", not at AND
      {"FORMVAR(\"a\")<>\"X\"", false},
      // numeric when one side is a bare number, text when both are quoted
      {"FORMVAR(\"m\")>5", true},
      {"FORMVAR(\"m\")>\"5\"", false},
      {"FORMVAR(\"n\")=7.0", true},
      {"FORMVAR(\"n\")=\"7.0\"", false},
      {"VAL(FORMVAR(\"m\"))>VAL(\"5\")", true},
      {"10>9", true},
      {"\"10\">\"9\"", false},
      {"\"B\"<\"a\"", true},  // byte order, case-sensitive
      {"\"a\"<\"B\"", false},
      {"\"abc\"<=\"abc\"", true},
      // a text that is no number counts as 0
      {"FORMVAR(\"a\")<5", true},
      {"FORMVAR(\"missing\")=0", true},
      {"FORMVAR(\"missing\")=\"\"", true},
      {"SERVERVAR(\"REMOTE_ADDR\")=\"10.0.0.7\"", true},
      {"formvar(\"a\")=\"x\"", true},
      // without OnHttpLogicalEntry a bare name, even True, is false, and NOT x is x
      {"True", false},
      {"NOT (1=2)", false},
      {"NOT (1=1)", true},
  };
  RunRequest({"QUERY_STRING=a=x&b=y&n=7&m=12", "REMOTE_ADDR=10.0.0.7"}, [&] {
    TTemplate f;
    for (const ConditionCase& c : cases) EXPECT_EQ(f.EvaluateCondition(c.condition), c.value) << c.condition;
  });
}

TEST(EvaluateCondition, LogicalEntries) {
  TTemplate f;
  std::vector<std::string> asked;
  f.OnHttpLogicalEntry = [&](const std::string& name, bool& value) {
    asked.push_back(name);
    EXPECT_FALSE(value);
    value = name == "ready";
  };
  EXPECT_TRUE(f.EvaluateCondition("tRuE"));
  EXPECT_FALSE(f.EvaluateCondition("FALSE"));
  EXPECT_TRUE(f.EvaluateCondition("NOT (1=2)"));
  EXPECT_TRUE(f.EvaluateCondition("(ready) AND NOT (busy)"));
  EXPECT_FALSE(f.EvaluateCondition("\"ready\""));  // quoted: never asked
  EXPECT_EQ(asked, (std::vector<std::string>{"ready", "busy"}));

  asked.clear();
  EXPECT_FALSE(f.EvaluateCondition("(busy) AND (ready)"));  // AND stops at a false left side
  EXPECT_TRUE(f.EvaluateCondition("(ready) OR (busy)"));    // OR stops at a true left side
  EXPECT_EQ(asked, (std::vector<std::string>{"busy", "ready"}));
}

// ---- whole templates -------------------------------------------------------------------------

struct TemplateCase {
  std::string text;
  std::string output;
};

void ExpectOutputs(TTemplate& f, const std::vector<TemplateCase>& cases) {
  for (const TemplateCase& c : cases) EXPECT_EQ(f.Run(c.text), c.output) << "template: " << c.text;
}

TEST(FilterText, EntriesAndPlainText) {
  RunRequest({}, [] {
    TTemplate f;
    Bracketing(f);
    ExpectOutputs(f, {
        {"Total: 100%", "Total: 100%"},
        {"100% sure", "100% sure"},
        {"50%-60%", "50%-60%"},
        {"%%", "%%"},
        {"a %% b", "a %% b"},
        {"x%name%y#other#z", "x[name]y[other]z"},
        {"5% of %name%", "5% of [name]"},
        {"%a%b%", "[a]b%"},
        {"%name(1,\"a\")%", "[name]"},  // arguments are not passed on
        {"%name (1)%", "%name (1)%"},  // no blank before the arguments
        {"<td bgcolor=#ffffff><td bgcolor=#000000>", "<td bgcolor=#ffffff><td bgcolor=#000000>"},
        {"%unterminated", "%unterminated"},
        {"", ""},
    });
  });
}

TEST(HasEntry, AgreesWithWhatTheFilterChanges) {
  // HasEntry lets a caller skip the filter: it must be false exactly where a
  // filter run gives the text back as it was (here every entry writes
  // "[name]", so any entry shows).
  RunRequest({}, [] {
    TTemplate f;
    Bracketing(f);
    const std::vector<std::string> texts = {
        "",
        "<td>plain</td>",
        "100% sure",
        "%%",
        "a #",
        "<a href=\"qv_admin_light.qvc?type=file&actdir=C%3A\\big\\&filename=report%2D00001.dat\">x</a>",
        "<input type=\"checkbox\" name=\"delete.a%2Bb%25c\" value=\"ok\">",
        "C%3A%5Cbig%5C",  // "3A" closes: an entry, unknown or not
        "report%2D1%2Ddat",  // "2D1" closes
        "%2D then %dir%",  // a plain "%", then an entry
        "#a %dir%",
        "%dir%",
        "#dir#",
        "%IF 1=1%x%ENDIF%",
        "%name(1,\"a\")%",
        "%name (1)%",
        "<td bgcolor=#ffffff><td bgcolor=#000000>",
        "%a\r\nb%",
        std::string("%") + std::string(70, 'a') + "%",  // longer than an entry may be
    };
    for (const std::string& t : texts) EXPECT_EQ(HasEntry(t), f.Run(t) != t) << "text: " << t;
  });
}

TEST(FilterText, ConditionalBlocks) {
  RunRequest({"QUERY_STRING=a=x&b=y"}, [] {
    TTemplate f;
    Bracketing(f);
    auto nested = [](int depth, const std::string& inner) {
      std::string t;
      for (int i = 0; i < depth; ++i) t += "%IF 1=1%";
      t += inner;
      for (int i = 0; i < depth; ++i) t += "%ENDIF%" + std::to_string(depth - i);
      return t;
    };
    ExpectOutputs(f, {
        {"%IF 1=1%yes%ENDIF%", "yes"},
        {"%if 1=2%yes%endif%", ""},
        {"%IF(1=1)%yes%ENDIF%", "yes"},
        {"%IF 1=2%a%ELSE%b%ENDIF%", "b"},
        {"%IF 1=1%a%ELSE%b%ENDIF%", "a"},
        {"%IF 1=2%a%ELSEIF 2=2%b%ELSE%c%ENDIF%", "b"},
        {"%IF 1=2%a%ELSEIF 2=3%b%ELSE%c%ENDIF%", "c"},
        {"%IF 1=2%a%ELSE%b%ELSE%c%ENDIF%", "b"},  // a second ELSE after the taken branch
        {"%IF 1=1%a%ELSE%b%ELSE%c%ENDIF%", "a"},
        {"%IF (FORMVAR(\"a\")=\"x\") AND (FORMVAR(\"b\")=\"y\")%yes%ELSE%no%ENDIF%", "yes"},
        {"%IF (FORMVAR(\"a\")=\"x\") AND (FORMVAR(\"b\")=\"q\")%yes%ELSE%no%ENDIF%", "no"},
        {"%IF True%yes%ELSE%no%ENDIF%", "no"},
        // inner blocks of an inactive branch write nothing, their ELSE included
        {"%IF 1=2%%IF 1=1%x%ELSE%y%ENDIF%z%name%%ENDIF%w", "w"},
        {"%IF 1=1%<%IF 1=2%x%ELSE%y%ENDIF%>%ENDIF%", "<y>"},
        {"%IF 1=2%a%ELSE%%IF 1=2%b%ELSEIF 1=1%c%ENDIF%%ENDIF%", "c"},
        // an IF left open ends the template; stray ELSE and ENDIF are ignored
        {"a%IF 1=2%b", "a"},
        {"%ELSE%x%ENDIF%y", "xy"},
        {"%IF 1=1%a%ENDIF%%ENDIF%b", "ab"},
        // 15 levels are kept; a 16th level is dropped as a whole
        {nested(15, "x"), "x" + std::string("151413121110987654321")},
        {nested(16, "x"), std::string("16151413121110987654321")},
    });
  });
}

TEST(FilterText, InactivePartsCallNothing) {
  RunRequest({}, [] {
    TTemplate f;
    std::vector<std::string> asked;
    f.OnHttpEntry = [&](const std::string& name, bool&) { asked.push_back("entry " + name); };
    f.OnHttpLogicalEntry = [&](const std::string& name, bool&) { asked.push_back("logical " + name); };
    f.Run("%IF 1=2%%a%%IF b%%c%%ELSE%%d%%ENDIF%%ELSEIF e%%f%%ENDIF%"
          "%IF 1=1%%ELSEIF g%%ELSE%%h%%ENDIF%%i%");
    EXPECT_EQ(asked, (std::vector<std::string>{"logical e", "entry i"}));
  });
}

TEST(FilterText, Fallbacks) {
  RunRequest({"QUERY_STRING=a=x&shared=request", "REMOTE_ADDR=10.0.0.7", "SHARED=server"}, [] {
    TTemplate declining;
    std::vector<std::string> names;
    declining.OnHttpEntry = [&](const std::string& name, bool& handled) {
      names.push_back(name);
      handled = false;
    };
    ExpectOutputs(declining, {
        {"%REMOTE_ADDR%", "10.0.0.7"},
        {"%a%", "x"},
        {"%A%", "x"},
        {"%shared%", "server"},  // the server variable comes first
        {"%unknown%", ""},
        {"%a(1)%", ""},  // the fallbacks look up the whole entry
        {"%random_hidden_input%", ""},
        {"%time%", ""},
    });
    EXPECT_EQ(names.back(), "time");
    EXPECT_EQ(names[names.size() - 3], "a");

    EXPECT_TRUE(std::regex_match(declining.Run("%RANDOM_HIDDEN_INPUT%"),
                                 std::regex("<INPUT TYPE=\"HIDDEN\" NAME=\"RANDOM_HIDDEN_INPUT\" VALUE=\"[0-9]+\">")));
    EXPECT_TRUE(std::regex_match(declining.Run("%TIME%"), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
    EXPECT_TRUE(std::regex_match(declining.Run("#DATE#"), std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9]")));

    TTemplate bare;  // no OnHttpEntry at all
    EXPECT_EQ(bare.Run("<%a%|%REMOTE_ADDR%>"), "<x|10.0.0.7>");
  });
}

TEST(MemoFilter, RendersItsLinesWithLineEnds) {
  RunRequest({}, [] {
    THttpMemoFilter memo;
    memo.OnHttpEntry = [](const std::string& name, bool&) { HttpWrite("[" + name + "]"); };
    memo.Text.Add("a%x%");
    memo.Text.Add("%IF 1=2%");
    memo.Text.Add("hidden");
    memo.Text.Add("%ENDIF%b");
    EXPECT_EQ(memo.RenderToText(), "a[x]\r\nb\r\n");
  });
}

// A handler may run a filter of its own: the calling run keeps its IF state,
// and the indexes come back even when the inner run fails.
TEST(MemoFilter, NestedRunsKeepTheirOwnState) {
  RunRequest({}, [] {
    RequestContext& ctx = CurrentRequest();
    const int level = ctx.filterLevel, run = ctx.filterRun;
    THttpMemoFilter inner;
    inner.Text.Add("<%IF 1=2%hidden%boom%");  // ends inside an inactive block
    inner.OnHttpEntry = [](const std::string& name, bool&) {
      if (name == "fail") throw Exception("inner failure");
    };
    THttpMemoFilter outer;
    outer.Text.Add("%IF 1=1%(%inner%)%fails%[%inner%]%ENDIF%");
    outer.OnHttpEntry = [&](const std::string& name, bool&) {
      if (name == "inner") inner.Render();
      if (name == "fails") {
        THttpMemoFilter failing;
        failing.Text.Add("%IF 1=1%%fail%");
        failing.OnHttpEntry = inner.OnHttpEntry;
        const int outerLevel = ctx.filterLevel, outerRun = ctx.filterRun;
        EXPECT_THROW(failing.Render(), Exception);
        EXPECT_EQ(ctx.filterLevel, outerLevel);
        EXPECT_EQ(ctx.filterRun, outerRun);
      }
    };
    EXPECT_EQ(outer.RenderToText(), "(<)[<]\r\n");
    EXPECT_EQ(ctx.filterLevel, level);
    EXPECT_EQ(ctx.filterRun, run);
  });
}

// ---- rendering into a text -------------------------------------------------------------------

class TWriting : public THttpComponent {
 public:
  bool fail = false;
  void Render() override {
    HttpWrite("abc");
    if (fail) throw Exception("render failed");
  }
};

TEST(RenderToText, CapturesAndAlwaysReleases) {
  testing::TResponse r = RunRequest({}, [] {
    RequestContext& ctx = CurrentRequest();
    TWriting w;
    HttpWrite("<");
    EXPECT_EQ(w.RenderToText(), "abc");
    EXPECT_FALSE(ctx.capture);

    w.fail = true;
    EXPECT_THROW(w.RenderToText(), Exception);
    EXPECT_FALSE(ctx.capture);
    EXPECT_EQ(ctx.captureStreams[static_cast<size_t>(ctx.captureIndex)], nullptr);
    HttpWrite(">");
  });
  EXPECT_EQ(r.body, "<>");
}

}  // namespace
}  // namespace qv
