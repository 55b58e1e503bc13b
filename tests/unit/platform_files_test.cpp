// Windows-form paths mapped onto this system's directories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Files.h"

using namespace qv::platform;

TEST(NativePath, DriveMapAndRelativePaths) {
  struct Case {
    const char* drives;
    const char* in;
    const char* out;
  } cases[] = {
      {"C=/srv", "C:\\a\\b\\", "/srv/a/b/"},
      {"C=/srv", "c:\\a", "/srv/a"},
      {"C=/srv", "C:\\", "/srv/"},
      {"C=/", "C:\\etc\\x", "/etc/x"},
      {"C=/;D=/srv/data/", "D:\\x", "/srv/data/x"},
      {"C=/", "D:\\x", ""},                       // unmapped drive: no such path
      {"", "C:\\tmp", "/tmp"},                      // unset means C=/
      {"junk;C=/srv;Q=relative", "Q:\\x", ""},    // malformed items skipped
      {"C=/", "qv_admin_light\\shtml\\a.shtml", "qv_admin_light/shtml/a.shtml"},
      {"C=/", "/already/native", "/already/native"},
  };
  for (const auto& c : cases) {
    setenv("QV_ADMIN_DRIVES", c.drives, 1);
    EXPECT_EQ(NativePath(c.in), c.out) << c.drives << " " << c.in;
  }
  unsetenv("QV_ADMIN_DRIVES");
}
