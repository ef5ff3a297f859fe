// A test fixture with a sample runtime home and an empty work folder in a temporary folder, and the
// runtime process (pid 4711, version 4.4.0) that points at the home. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "discovery/vorn_process.h"
#include "testing/sample_home.h"
#include "testing/temp_dir.h"

namespace gleaner::testing {

class SampleHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    work_ = tmp_.path() / "work";
    BuildSampleHome(home_);
    std::filesystem::create_directories(work_);
    vp_.Pid = 4711;
    vp_.VornHome = home_.string();
    vp_.VornVersion = "4.4.0";
  }

  TempDir tmp_;
  std::filesystem::path home_, work_;
  discovery::VornProcess vp_;
};

}  // namespace gleaner::testing
