// The run-time pieces every unit leans on: string lists and date-times.
#include <gtest/gtest.h>

#include "engine/Classes.h"
#include "test_env.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace qv;

// The list is made sorted, so Add places each entry in name order with letter case ignored: "A=1"
// comes first although it was added second, and Values finds a name in any case.
TEST(StringList, SortedCaseInsensitiveNameLookup) {
  TStringList l(true);
  l.Add("b=2");
  l.Add("A=1");
  l.Add("c=3");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l[0], "A=1");
  EXPECT_EQ(l.Values("a"), "1");
  EXPECT_EQ(l.Values("B"), "2");
  // A name that no entry has gives -1 rather than raising.
  EXPECT_EQ(l.IndexOfName("missing"), -1);
  // Text ends every line with CR LF, the last one included.
  EXPECT_EQ(l.Text(), "A=1\r\nb=2\r\nc=3\r\n");
}

TEST(StringList, SetTextSplitsAnyLineEnd) {
  TStringList l;
  // CR LF, a lone LF and a lone CR each end a line, and the final unterminated "four" still
  // counts, which gives four entries.
  l.SetText("one\r\ntwo\nthree\rfour");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], "four");
}

TEST(DateTime, EncodeDecodeRoundTripAndFormats) {
  TDateTime t = EncodeDateTime(2005, 1, 1, 12, 0, 0);
  // Noon is half a day, so the fraction part is .5.
  EXPECT_DOUBLE_EQ(t, 38353.5);
  EXPECT_EQ(DateTimeToStr(t), "2005-01-01 12:00:00");
  EXPECT_EQ(DecodeDateTime(t).dayOfWeek, 7);  // a Saturday
  TDateTime back = 0;
  ASSERT_TRUE(TryStrToDateTime("2005-01-01 12:00:00", back));
  EXPECT_DOUBLE_EQ(back, t);
  // Month 13 fails the check rather than rolling over into the next year.
  EXPECT_FALSE(TryStrToDateTime("2005-13-01 12:00:00", back));
  EXPECT_FALSE(TryStrToDateTime("garbage", back));
}

TEST(DateTime, DateAndTimeTextsWithLeadingZeros) {
  const struct {
    int y, mo, d, h, mi, se;
    const char* date;
    const char* time;
  } cases[] = {
      {2026, 12, 13, 0, 0, 0, "2026-12-13", "00:00:00"},
      {1, 1, 1, 23, 59, 59, "0001-01-01", "23:59:59"},
      {999, 2, 3, 9, 5, 7, "0999-02-03", "09:05:07"},
      {9999, 12, 31, 12, 30, 1, "9999-12-31", "12:30:01"},
      {10000, 1, 1, 0, 0, 0, "10000-01-01", "00:00:00"},
  };
  // Years below 1000 are padded to four digits, and year 10000 keeps all five; hours, minutes and
  // seconds take two digits each.
  for (const auto& c : cases) {
    TDateTime t = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.se);
    EXPECT_EQ(DateToStr(t), c.date);
    EXPECT_EQ(TimeToStr(t), c.time);
  }
}

TEST(Text, TrimAndNumbers) {
  // Trim removes control bytes such as \x01 and the tab as well as spaces at both ends, and keeps
  // the space inside.
  EXPECT_EQ(Trim(std::string("\x01 a b \t", 7)), "a b");
  EXPECT_EQ(StrToInt64Def("42", -1), 42);
  EXPECT_EQ(StrToInt64Def("4x", -1), -1);
  // 2^63 is one past the largest signed 64-bit value, so the default comes back instead of a
  // wrapped number.
  EXPECT_EQ(StrToInt64Def("9223372036854775808", -1), -1);
  EXPECT_EQ(StrToInt64Def("3000000000", 0), 3000000000LL);
}

// CompareText skips equal bytes a word at a time; its order must stay the
// byte-by-byte one (ASCII letters folded, other bytes unsigned), whichever
// word the first difference falls in and however the lengths end.
TEST(Text, CompareTextMatchesByteOrder) {
  auto reference = [](const std::string& a, const std::string& b) {
    // The reference folds each byte with UpCase and compares it as unsigned, so bytes from 128 up
    // sort after all ASCII; when one string is a prefix of the other, the shorter sorts first.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(UpCase(a[i])), y = static_cast<unsigned char>(UpCase(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  const std::string base = "Name_of_a_field=value0123";
  // The replacement bytes cover both letter cases, 127, bytes with the top bit set and NUL, so a
  // signed comparison or a stop at a zero byte would show.
  const char changes[] = {'n', 'N', 'a', 'z', '=', '\x7f', '\x80', '\xff', '\0'};
  // Every prefix length from 0 to the full length puts the first difference in each position of a
  // word and ends the strings at every offset.
  for (size_t len = 0; len <= base.size(); ++len) {
    std::string a = base.substr(0, len);
    // The others hold an equal string, the full base, a half-length prefix, and case-changed
    // copies that must compare as equal.
    std::vector<std::string> others = {a, base, base.substr(0, len / 2), UpperCase(a), LowerCase(a)};
    for (size_t p = 0; p < len; ++p)
      for (char c : changes) {
        std::string b = a;
        b[p] = c;
        others.push_back(b);
      }
    for (const std::string& b : others) {
      EXPECT_EQ(CompareText(a, b), reference(a, b)) << "a=\"" << a << "\" b=\"" << b << "\"";
      EXPECT_EQ(CompareText(b, a), reference(b, a)) << "a=\"" << b << "\" b=\"" << a << "\"";
    }
  }
  EXPECT_TRUE(SameText("Content-DISPOSITION: form", "content-disposition: FORM"));
  EXPECT_FALSE(SameText("content-disposition: form", "content-disposition: forms"));
}

TEST(FileStream, DrivePathsCreateAppendReadAndSeek) {
  const qv::test::TempDir dir("qvfs");
  // The environment maps drive letter T to the temporary directory, so "T:\" paths land there.
  qv::test::ScopedEnv drives("QV_ADMIN_DRIVES", "T=" + dir.Path());
  {
    TFileStream f("T:\\a.txt", TFileStream::Create);
    f.WriteString("hello");
  }
  {
    TFileStream f("T:\\a.txt", TFileStream::Append);
    f.WriteString(" world");
  }
  TFileStream f("T:\\a.txt", TFileStream::OpenRead);
  // The 5 bytes written at creation plus the 6 appended give 11.
  EXPECT_EQ(f.Size(), 11);
  ASSERT_TRUE(f.Seek(6));
  // The buffer is zero-filled, so the bytes read form a terminated string; asking for 16 returns
  // only the 5 left after offset 6.
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(f.Position(), 11);
  EXPECT_THROW(TFileStream("T:\\missing", TFileStream::OpenRead), Exception);
  // A drive letter with no mapping fails even for Create.
  EXPECT_THROW(TFileStream("Q:\\unmapped", TFileStream::Create), Exception);
}
