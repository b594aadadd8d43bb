// The parameters file read by the Windows build, through the C runtime's text
// mode: the same rows as the Linux build must read the same lines.
#include "platform/params_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/params_file_cases.h"

namespace {

class ParamsFile : public ::testing::TestWithParam<params_cases::Case> {};

TEST_P(ParamsFile, ReadsTheLinesWindowsReads) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("params_" + std::string(GetParam().name));
  std::ofstream(path, std::ios::binary) << GetParam().file;
  const auto lines = platform::read_params_file(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ParamsFile, ::testing::ValuesIn(params_cases::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
