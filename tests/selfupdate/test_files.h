// The machine's file system with the running program and the temporary folder placed where a
// test wants them, and renames onto chosen paths refused: the failures a test cannot cause with
// permissions (root ignores them, and a read-only folder would refuse the temporary file too).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace gleaner::selfupdate {

class TestFiles : public platform::FileSystem {
 public:
  TestFiles(std::string executable, std::string temp_folder)
      : real_(platform::NewPosixFileSystem()),
        executable_(std::move(executable)),
        temp_folder_(std::move(temp_folder)) {}

  Result<std::string> ExecutablePath() override { return executable_; }
  std::string TempFolder() override { return temp_folder_; }
  Result<platform::File> CreateTemp(const std::string& folder, std::string_view prefix,
                                    uint32_t mode) override {
    return real_->CreateTemp(folder, prefix, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (refused_renames.count(to) > 0) return Status::Errorf("rename {} {}: Text file busy", from, to);
    return real_->Rename(from, to);
  }
  Status Remove(const std::string& path) override { return real_->Remove(path); }

  std::set<std::string> refused_renames;  // targets whose renames fail

 private:
  std::unique_ptr<platform::FileSystem> real_;
  std::string executable_;
  std::string temp_folder_;
};

}  // namespace gleaner::selfupdate
