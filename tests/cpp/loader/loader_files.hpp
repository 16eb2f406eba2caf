#pragma once
// A fixture for loader tests that write their own input files: a folder named after the test
// suite, made before each test and removed after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sorvane::loader {

class LoaderFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes `content` to the file `name` of the folder and answers its path.
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() /
      ("sorvane_" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()));
};

}  // namespace sorvane::loader
