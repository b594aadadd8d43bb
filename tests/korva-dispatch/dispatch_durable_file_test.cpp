// Files that must survive a crash: written whole or not at all, never a
// .part left behind, the old file kept when the new one cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "korva-dispatch/base/durable_file.h"
#include "tests/support/dispatch_harness.h"

namespace {

using dispatch::write_durably;
using dispatch_test::TempDir;

TEST(DurableFile, ReplacesTheFileWhole) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file yet
    std::string bytes;
  };
  const Case cases[] = {
      {"a new file", std::nullopt, "one\ntwo\n"},
      {"a longer file made shorter", std::string(4096, 'x'), "short"},
      {"an empty file", "old", ""},
      {"bytes that are not text", std::nullopt, std::string("\x10\x03\0\xff", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.before) dir.write("f", *c.before);
    const auto written = write_durably(dir.at("f"), c.bytes, 0600);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(dir.read("f"), c.bytes);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"f"});
  }
}

TEST(DurableFile, TakesTheModeGiven) {
  TempDir dir;
  ASSERT_TRUE(write_durably(dir.at("journal"), "x", 0600).ok());
  struct stat st {};
  ASSERT_EQ(stat(dir.at("journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DurableFile, AFailureLeavesTheOldFileAndNoPart) {
  TempDir dir;
  // A folder cannot be replaced by a file: the rename fails after the
  // .part was written.
  dir.make_dir("taken");
  dir.write("taken/inside", "kept");
  const auto over_folder = write_durably(dir.at("taken"), "new", 0600);
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error(), "cannot write " + dir.at("taken"));
  EXPECT_EQ(dir.read("taken/inside"), "kept");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"taken"});

  const auto no_folder = write_durably(dir.at("missing/f"), "new", 0600);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "cannot write " + dir.at("missing/f") + ".part");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"taken"});
}

}  // namespace
