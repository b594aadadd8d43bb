/*
 * Checks that rx.1.file reads a voice file into the caller's pattern. A doubled 0x10 and a 0x10
 * before SUB both give data bytes, a shielded key code is dropped, and DLE ETX ends the data. The
 * pattern here is the six bytes 41 10 42 10 10 43, so both event_at and stop_after become 6. Once
 * the file is removed, the same key is refused.
 */
#include "vmodem/voice_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vmodem {
namespace {

TEST(CallerFile, SpeaksTheFileDataOnceThenTheEvent) {
  char path[] = "/tmp/vmodem-voice-XXXXXX";
  // mkstemp makes a unique file, and only its path is used after this.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // 0x10 doubled, DLE SUB, a key code (not data), DLE ETX, then bytes past the end.
  const std::string bytes("\x41\x10\x10\x42\x10\x1a\x10\x35\x43\x10\x03\x44", 12);
  std::ofstream(path, std::ios::binary) << bytes;
  Script s;
  std::string error;
  ASSERT_TRUE(parse_script(std::string("rx.1.file = ") + path + "\nrx.1.event = #\n", s, error))
      << error;
  const CallerStream& c = s.receptions[1];
  EXPECT_EQ(c.pattern, (std::vector<uint8_t>{0x41, 0x10, 0x42, 0x10, 0x10, 0x43}));
  EXPECT_EQ(c.event, '#');
  EXPECT_EQ(c.event_at, 6);
  EXPECT_EQ(c.stop_after, 6);
  std::remove(path);
  EXPECT_FALSE(parse_script(std::string("rx.1.file = ") + path + "\n", s, error));
  EXPECT_EQ(error, "line 1: bad value (rx.1.file)");
}

}  // namespace
}  // namespace vmodem
