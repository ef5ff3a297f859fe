// The machine's file system with the running program and the temporary folder placed where a
// test wants them, and renames onto chosen paths refused: the failures a test cannot cause with
// permissions (root ignores them, and a read-only folder would refuse the temporary file too).
// The file at the program's path when the object is made stands for the running program: it
// stays "running" (held open) when that path is later replaced, as a running program would.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace gleaner::selfupdate {

class TestFiles : public platform::FileSystem {
 public:
  TestFiles(std::string executable, std::string temp_folder)
      : real_(platform::NewPosixFileSystem()),
        executable_(std::move(executable)),
        temp_folder_(std::move(temp_folder)) {
    auto running = platform::File::OpenRegularForRead(executable_);
    if (running.ok()) running_.emplace(std::move(*running));
  }

  Result<std::string> ExecutablePath() override { return executable_; }
  Result<bool> IsRunningProgram(const std::string& path) override {
    std::error_code ec;
    if (!running_ || std::filesystem::is_symlink(path, ec)) return false;
    return std::filesystem::equivalent(path, running_->DescriptorPath(), ec) && !ec;
  }
  std::string TempFolder() override { return temp_folder_; }
  Result<platform::File> CreateTemp(const std::string& folder, std::string_view prefix,
                                    uint32_t mode) override {
    if (on_create_temp) on_create_temp(folder);
    if (folder == refused_temp_folder)
      return Status::Errorf("create temporary file in {}: Read-only file system", folder);
    return real_->CreateTemp(folder, prefix, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (refused_renames.count(to) > 0) return Status::Errorf("rename {} {}: Text file busy", from, to);
    return real_->Rename(from, to);
  }
  Status Remove(const std::string& path) override { return real_->Remove(path); }

  std::set<std::string> refused_renames;  // targets whose renames fail
  std::string refused_temp_folder;        // a folder where no temporary file can be made
  std::function<void(const std::string& folder)> on_create_temp;  // called before each temporary file

 private:
  std::unique_ptr<platform::FileSystem> real_;
  std::string executable_;
  std::string temp_folder_;
  std::optional<platform::File> running_;
};

}  // namespace gleaner::selfupdate
