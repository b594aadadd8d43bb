/*
 * Exercises meldrax's file conversion on real files in a per-test working directory. convert_file
 * rewrites one named file in place through a SampleBuffer and reports on a StringConsole.
 * run_conversion walks several files until a stop predicate says to end. The tests check the
 * resulting bytes and the exact console text, including the refusals for a missing file, a
 * directory, an oversized file and an output that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "meldrax/conversion_run.h"
#include "meldrax/convert_file.h"
#include "platform/console.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void write_bytes(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string converting(const std::string& name) {
  return "****  MELDRAX  Converting " + name + " to 8-BIT LINEAR voice format\n\r";
}

std::string framed(const std::string& text) { return "****  " + text + "  ****\n\r"; }

// Each test runs in a fresh directory of its own, as the program does.
class MeldraxFiles : public ::testing::Test {
 protected:
  // Every call in a test reuses the same buffer and console, so console text piles up across
  // calls.
  bool convert(const std::string& name) { return meldrax::convert_file(name, *buffer_, console_); }

  testkit::WorkingDir dir_;
  platform::StringConsole console_;
  std::unique_ptr<meldrax::SampleBuffer> buffer_ = std::make_unique<meldrax::SampleBuffer>();
};

TEST_F(MeldraxFiles, ConvertsAFileInPlace) {
  write_bytes("zero", {0xFF, 0x7F, 0x80, 0x00});
  EXPECT_TRUE(convert("zero"));
  EXPECT_EQ(read_bytes("zero"), (Bytes{0x80, 0x80, 0xFD, 0x02}));
  EXPECT_EQ(console_.out_text, converting("zero"));
  EXPECT_EQ(console_.err_text, "");
}

TEST_F(MeldraxFiles, EmptyFileStaysEmpty) {
  write_bytes("one", {});
  EXPECT_TRUE(convert("one"));
  EXPECT_TRUE(fs::exists("one"));
  EXPECT_EQ(fs::file_size("one"), 0u);
  EXPECT_EQ(console_.out_text, converting("one"));
}

// The file carries no mark of its coding, so a second pass converts it again.
TEST_F(MeldraxFiles, SecondConversionConvertsAgain) {
  write_bytes("star", {0xFF});
  EXPECT_TRUE(convert("star"));
  // 0xFF becomes 0x80. The second pass then reads 0x80 as a mu-law byte and turns it into 0xFD.
  EXPECT_EQ(read_bytes("star"), Bytes{0x80});
  EXPECT_TRUE(convert("star"));
  EXPECT_EQ(read_bytes("star"), Bytes{0xFD});
}

TEST_F(MeldraxFiles, MissingFileOrDirectoryCannotBeOpened) {
  fs::create_directory("nine");
  for (const char* name : {"two", "nine"}) {
    SCOPED_TRACE(name);
    // Cleared so that each iteration compares only the lines of its own attempt.
    console_.out_text.clear();
    EXPECT_FALSE(convert(name));
    EXPECT_EQ(console_.out_text,
              converting(name) + framed(std::string("Cannot open input file ") + name));
  }
  // A failed input open must leave no output file behind, and the directory must survive
  // untouched.
  EXPECT_FALSE(fs::exists("two"));
  EXPECT_TRUE(fs::is_directory("nine"));
}

TEST_F(MeldraxFiles, FileThatFillsTheBufferIsConverted) {
  write_bytes("verif1", Bytes(meldrax::kSampleBufferSize, 0xFF));
  EXPECT_TRUE(convert("verif1"));
  EXPECT_EQ(read_bytes("verif1"), Bytes(meldrax::kSampleBufferSize, 0x80));
}

TEST_F(MeldraxFiles, FileLargerThanTheBufferIsLeftUnchanged) {
  Bytes big(meldrax::kSampleBufferSize + 1, 0xFF);
  // The last byte differs from the rest, so any partial conversion would show in the read-back
  // comparison.
  big.back() = 0x00;
  write_bytes("verif2", big);
  EXPECT_FALSE(convert("verif2"));
  EXPECT_EQ(read_bytes("verif2"), big);
  // The refusal text spells out 500000 bytes as a literal, while the file size here comes from
  // kSampleBufferSize.
  EXPECT_EQ(
      console_.out_text,
      converting("verif2") + framed("File verif2 is larger than 500000 bytes, left unchanged"));
}

// A kernel setting that can be read but never opened for writing, even by root.
TEST_F(MeldraxFiles, OutputThatCannotBeOpenedIsReported) {
  const fs::path target = "/proc/sys/kernel/osrelease";
  if (!fs::exists(target)) GTEST_SKIP() << "no " << target;
  // The link opens for reading through to the kernel file, so the failure can only come at the
  // output step.
  fs::create_symlink(target, "security");
  EXPECT_FALSE(convert("security"));
  EXPECT_EQ(console_.out_text, converting("security") + framed("Cannot open output file security"));
}

// The stop arrives while "one" is being converted: that file is finished, the
// next ones are not touched.
TEST_F(MeldraxFiles, StopRequestEndsTheRunBetweenFiles) {
  for (const char* name : {"zero", "one", "two"}) write_bytes(name, {0xFF, 0x00});
  // The predicate turns true once the console shows the line for "one". The expected results show
  // it is consulted only after that file is finished, so "two" keeps its mu-law bytes.
  const auto stop = [this] {
    return console_.out_text.find(converting("one")) != std::string::npos;
  };
  meldrax::run_conversion(*buffer_, console_, stop);

  EXPECT_EQ(read_bytes("zero"), (Bytes{0x80, 0x02}));
  EXPECT_EQ(read_bytes("one"), (Bytes{0x80, 0x02}));
  EXPECT_EQ(read_bytes("two"), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(console_.out_text,
            "\r\n\n---  MELDRAX  V:1 UPDATE=030707   ---\n\n\r" + converting("zero") +
                converting("one") +
                "\n\r*** MELDRAX ---> End of MELDRAX requested from Keyboard\n\r");
}

}  // namespace
