#include "fsutil/file_helper.h"

#include "platform/files.h"

namespace gleaner::fsutil {

Status FileHelper::AppendString(std::string_view text) const {
  auto file = platform::File::OpenForAppend(Path, 0644);
  if (!file.ok()) return Status::Errorf("Error opening file {}, {}", Path, file.status().message());
  std::string line(text);
  line += '\n';
  Status written = file->WriteAll(line.data(), line.size());
  if (!written.ok()) return Status::Errorf("Error writing to file {}, {}", Path, written.message());
  Status closed = file->Close();
  if (!closed.ok()) return Status::Errorf("Error writing to file {}, {}", Path, closed.message());
  return Status::Ok();
}

}  // namespace gleaner::fsutil
