/*
 * Checks how messages and prompts are loaded into the shared voice buffer. `load_message` picks
 * korvin_COM7, or code_COM7 when a code is required, or korvin_COM7_<suffix> when a suffix is set.
 * It copies the file in, rewrites inner 0x10 0x03 pairs, ends the buffer with 0x10 0x03 and keeps
 * it within 500000 bytes. `load_prompt` instead appends each prompt at `voice_length`, leaving off
 * its last two bytes.
 */
#include "korva/core/voice_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_modem.h"
#include "tests/support/temp_dir.h"
#include "korva/voice/voice_files.h"

using namespace korva;

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Keeps `code_required` off so that plain korvin_COM7 is the file chosen unless a test changes it.
class VoiceStore : public ::testing::Test {
 protected:
  TempDir dir;
  fake::Rig rig;
  void SetUp() override {
    rig.ready("+");
    rig.ctx.cfg.code_required = false;
  }
  std::string buffer() const {
    const auto& v = rig.ctx.voice;
    return std::string(reinterpret_cast<const char*>(v.voice_buffer.data()), v.voice_length);
  }
};

// For example, {0x41,0x10,0x03,0x42} has its inner pair turned into 0x10 0x61 and gets a
// terminator added. A file already ending in 0x41,0x10,0x03 is loaded unchanged, and an empty file
// loads as the bare terminator. Each case overwrites the same file and reloads it, replacing the
// buffer.
TEST_F(VoiceStore, MessageEndRuleAndReplacement) {
  struct Case {
    std::string file, loaded;
  } cases[] = {
      {"", bytes({0x10, 0x03})},
      {bytes({0x41, 0x42}), bytes({0x41, 0x42, 0x10, 0x03})},
      // A last sample of 0x03 is no terminator.
      {bytes({0x41, 0x03}), bytes({0x41, 0x03, 0x10, 0x03})},
      {bytes({0x03}), bytes({0x03, 0x10, 0x03})},
      {bytes({0x41, 0x10, 0x03, 0x42}), bytes({0x41, 0x10, 0x61, 0x42, 0x10, 0x03})},
      {bytes({0x41, 0x10, 0x03}), bytes({0x41, 0x10, 0x03})},
      {bytes({0x10, 0x03, 0x10, 0x03}), bytes({0x10, 0x61, 0x10, 0x03})},
      {bytes({0x10, 0x10, 0x03, 0x41}), bytes({0x10, 0x10, 0x61, 0x41, 0x10, 0x03})},
      // DLE DLE then 0x03 is data: the pair's DLE is not a terminator's.
      {bytes({0x41, 0x10, 0x10, 0x03}), bytes({0x41, 0x10, 0x10, 0x61, 0x10, 0x03})},
      {bytes({0x10, 0x10, 0x10, 0x03}), bytes({0x10, 0x10, 0x10, 0x03})},
      // An unpaired DLE at the end is dropped before the terminator.
      {bytes({0x41, 0x10}), bytes({0x41, 0x10, 0x03})},
      {bytes({0x41, 0x10, 0x10}), bytes({0x41, 0x10, 0x10, 0x10, 0x03})},
  };
  for (const Case& c : cases) {
    TempDir::write("korvin_COM7", c.file);
    EXPECT_TRUE(load_message(rig.ctx));
    EXPECT_EQ(buffer(), c.loaded) << "file of " << c.file.size() << " bytes";
  }
}

TEST_F(VoiceStore, FileChoiceBySuffixAndCode) {
  TempDir::write("korvin_COM7", "A");
  TempDir::write("code_COM7", "C");
  TempDir::write("korvin_COM7_12", "F");
  EXPECT_TRUE(load_message(rig.ctx));
  EXPECT_EQ(buffer()[0], 'A');
  // Switched back off before the suffix is set, so the third load shows the suffix's file alone.
  rig.ctx.cfg.code_required = true;
  EXPECT_TRUE(load_message(rig.ctx));
  EXPECT_EQ(buffer()[0], 'C');
  rig.ctx.cfg.code_required = false;
  rig.ctx.voice.message_suffix = "12";
  EXPECT_TRUE(load_message(rig.ctx));
  EXPECT_EQ(buffer()[0], 'F');
}

// A failed load returns false and leaves the earlier buffer and length in place; a directory under
// the message name also fails.
TEST_F(VoiceStore, MissingFileKeepsTheEarlierMessage) {
  TempDir::write("korvin_COM7", "AB");
  EXPECT_TRUE(load_message(rig.ctx));
  std::filesystem::remove("korvin_COM7");
  EXPECT_FALSE(load_message(rig.ctx));
  EXPECT_EQ(buffer(), bytes({0x41, 0x42, 0x10, 0x03}));
  std::filesystem::create_directory("korvin_COM7");
  EXPECT_FALSE(load_message(rig.ctx)) << "a directory is no message file";
}

// Every result is exactly 500000 bytes and ends with the terminator. A 499998-byte file plus the
// two terminator bytes fits exactly, and longer files are cut, even one made only of 0x10.
// `ASSERT_EQ` stops a case with the wrong length before `substr` is taken.
TEST_F(VoiceStore, LargeMessagesKeepWhatFitsAndEndProperly) {
  struct Case {
    size_t size;
    char fill;
    bool terminated;
    size_t length;
  } cases[] = {
      {499998, 'x', false, 500000},  {499999, 'x', false, 500000},  {500000, 'x', true, 500000},
      {2000000, 'x', false, 500000}, {600000, 0x10, false, 500000},
  };
  for (const Case& c : cases) {
    std::string file(c.size, c.fill);
    // Puts the terminator in the last two bytes, so a file that fills the buffer exactly keeps its
    // own ending.
    if (c.terminated) file.replace(c.size - 2, 2, bytes({0x10, 0x03}));
    TempDir::write("korvin_COM7", file);
    EXPECT_TRUE(load_message(rig.ctx));
    ASSERT_EQ(static_cast<size_t>(rig.ctx.voice.voice_length), c.length) << c.size;
    const std::string b = buffer();
    EXPECT_EQ(b.substr(b.size() - 2), bytes({0x10, 0x03}));
  }
}

TEST_F(VoiceStore, PromptsLieBackToBackWithoutTrailers) {
  TempDir::write("p1", std::string(100, '1'));
  TempDir::write("p3", std::string(50, '3'));
  TempDir::write("short", "s");
  TempDir::write("empty", "");
  // Prompts append at `voice_length`, so it is zeroed to start from an empty buffer.
  rig.ctx.voice.voice_length = 0;
  load_prompt(rig.ctx, "p1");
  load_prompt(rig.ctx, "empty");
  load_prompt(rig.ctx, "p2");  // missing
  load_prompt(rig.ctx, "short");
  load_prompt(rig.ctx, "p3");
  // 100 - 2 + 50 - 2 = 146: the empty file, the one-byte file and the missing one add nothing, and
  // only the missing one is reported.
  EXPECT_EQ(rig.ctx.voice.voice_length, 146);
  EXPECT_EQ(buffer(), std::string(98, '1') + std::string(48, '3'));
  EXPECT_EQ(rig.console.err_text, "****  Cannot open verif file p2  ****\n\r");
}

TEST_F(VoiceStore, PromptSequenceStopsShortOfTheLimit) {
  TempDir::write("big", std::string(300000, 'b'));
  rig.ctx.voice.voice_length = 0;
  load_prompt(rig.ctx, "big");
  load_prompt(rig.ctx, "big");
  // 299998 from the first file plus 200000 from the second; the second is cut so that the total
  // stops two bytes short of 500000.
  EXPECT_EQ(rig.ctx.voice.voice_length, 499998);
}

}  // namespace
