// Selection list: the SELECT tag and its options as the browser receives them.
#include <gtest/gtest.h>

#include <string>

#include "engine/HUtils.h"
#include "tests/unit/hutils_request.h"

namespace qv {
namespace {

using testing::RunRequest;

// RenderToText returns the markup instead of writing it out. Each item's text before the first "|"
// becomes VALUE and the rest becomes the shown text, and an item without "|" serves as both.
// Selection "B" marks the item valued "b", so matching the selection against values ignores letter
// case.
TEST(SelectComponent, WritesOptionsAndMarksTheSelection) {
  testing::TResponse r = RunRequest({}, [] {
    THttpSelect s;
    s.Items.Add("a|Alpha");
    s.Items.Add("b|Beta");
    s.Items.Add("c|x|y");  // only the first "|" separates
    s.Items.Add("plain");
    s.Selection = "B";
    s.VariableName = "g";
    EXPECT_EQ(s.RenderToText(),
              "<SELECT NAME=\"g\">\r\n"
              "<OPTION VALUE=\"a\">Alpha</OPTION>\r\n"
              "<OPTION VALUE=\"b\" SELECTED>Beta</OPTION>\r\n"
              "<OPTION VALUE=\"c\">x|y</OPTION>\r\n"
              "<OPTION VALUE=\"plain\">plain</OPTION>\r\n"
              "</SELECT>\r\n");
  });
  // The handler wrote nothing to the response itself, and RenderToText captured every byte of the
  // SELECT markup, so the body stays empty.
  EXPECT_EQ(r.body, "");  // rendered into the text only
}

TEST(SelectComponent, TagAttributes) {
  struct Case {
    bool multiple;
    int shown, width, height;
    TUnits units;
    std::string custom, tag;
  };
  // No items are added, so only the opening tag precedes "</SELECT>". MULTIPLE and SIZE come
  // before WIDTH and HEIGHT, UNITS follows the sizes (EN for uChar, PIXEL for uPixel), and
  // CustomOptions goes last as written.
  const Case cases[] = {
      {false, 0, 10, 0, uChar, "", "<SELECT NAME=\"g\" WIDTH=10 UNITS=EN>"},
      {false, 0, 0, 5, uPixel, "", "<SELECT NAME=\"g\" HEIGHT=5 UNITS=PIXEL>"},
      {true, 4, 200, 30, uPixel, "class=\"wide\"",
       "<SELECT NAME=\"g\" MULTIPLE SIZE=4 WIDTH=200 HEIGHT=30 UNITS=PIXEL class=\"wide\">"},
      {false, 0, 0, 0, uChar, "", "<SELECT NAME=\"g\">"},  // units only with a size
  };
  RunRequest({}, [&] {
    for (const Case& c : cases) {
      THttpSelect s;
      s.VariableName = "g";
      s.MultipleChoice = c.multiple;
      s.NumberShown = c.shown;
      s.Width = c.width;
      s.Height = c.height;
      s.Units = c.units;
      s.CustomOptions = c.custom;
      EXPECT_EQ(s.RenderToText(), c.tag + "\r\n</SELECT>\r\n");
    }
  });
}

TEST(SelectComponent, AutoRememberMarksEverySentValue) {
  auto render = [](const std::string& selection) {
    THttpSelect s;
    s.AutoRemember = true;
    s.MultipleChoice = true;
    s.VariableName = "g";
    s.Selection = selection;
    s.Items.Add("a");
    s.Items.Add("b");
    s.Items.Add("c");
    return s.RenderToText();
  };
  // "g" is sent twice. With AutoRemember, every sent value marks its option, "B" matching "b"
  // regardless of case, and Selection "c" is ignored once anything was sent.
  RunRequest({"QUERY_STRING=g=a&g=B"}, [&] {
    EXPECT_EQ(render("c"),
              "<SELECT NAME=\"g\" MULTIPLE>\r\n<OPTION VALUE=\"a\" SELECTED>a</OPTION>\r\n"
              "<OPTION VALUE=\"b\" SELECTED>b</OPTION>\r\n<OPTION VALUE=\"c\">c</OPTION>\r\n</SELECT>\r\n");
  });
  RunRequest({"QUERY_STRING=other=1"}, [&] {  // nothing sent: Selection decides
    EXPECT_EQ(render("c"),
              "<SELECT NAME=\"g\" MULTIPLE>\r\n<OPTION VALUE=\"a\">a</OPTION>\r\n"
              "<OPTION VALUE=\"b\">b</OPTION>\r\n<OPTION VALUE=\"c\" SELECTED>c</OPTION>\r\n</SELECT>\r\n");
  });
}

TEST(SelectComponent, SortedAndCustomisedOptions) {
  RunRequest({}, [] {
    THttpSelect s;
    s.VariableName = "g";
    s.Sorted = true;
    s.Items.Add("b");
    s.Items.Add("C");
    s.Items.Add("A");
    s.Selection = "a";
    s.OnCustomiseOption = [](std::string& shown, bool& selected, bool& disabled, std::string& error) {
      if (shown == "b") {
        shown = "bee";
        selected = true;
        disabled = true;
        error = "taken";
      }
      if (shown == "A") selected = false;
    };
    // VALUE keeps the item text while the callback changes the shown text to "bee". The callback's
    // flags override Selection, so "A" ends up unselected although Selection is "a".
    EXPECT_EQ(s.RenderToText(),
              "<SELECT NAME=\"g\">\r\n<OPTION VALUE=\"A\">A</OPTION>\r\n"
              "<OPTION VALUE=\"b\" SELECTED DISABLED ERROR=\"taken\">bee</OPTION>\r\n"
              "<OPTION VALUE=\"C\">C</OPTION>\r\n</SELECT>\r\n");
    // Sorting reorders Items itself, ignoring letter case (A, b, C), and not just the rendered
    // options; Text ends every line with CR LF.
    EXPECT_EQ(s.Items.Text(), "A\r\nb\r\nC\r\n");
  });
}

// The first SetName copies the component name into VariableName. Once VariableName has been given
// a different value of its own, a later SetName leaves it unchanged.
TEST(SelectComponent, VariableNameFollowsTheComponentName) {
  THttpSelect s;
  s.SetName("groupSelect");
  EXPECT_EQ(s.VariableName, "groupSelect");
  s.VariableName = "group";
  s.SetName("other");
  EXPECT_EQ(s.VariableName, "group");
}

}  // namespace
}  // namespace qv
