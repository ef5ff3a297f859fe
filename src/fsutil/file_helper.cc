/*
 * Writes the tool's own files with mode 0600 through platform::File: AppendString opens for append
 * and adds one line, and WritePrivateFile opens for overwrite and writes the content whole; both
 * return a failed close as an error.
 */
#include "fsutil/file_helper.h"

#include "fsutil/copy.h"
#include "platform/files.h"

namespace gleaner::fsutil {

Status FileHelper::AppendString(std::string_view text) const {
  auto file = platform::File::OpenForAppend(Path, kPrivateFileMode);
  if (!file.ok()) return Status::Errorf("Error opening file {}, {}", Path, file.status().message());
  std::string line(text);
  // The line feed goes into a copy of the text, so a single WriteAll writes the text and its line
  // end together.
  line += '\n';
  Status written = file->WriteAll(line.data(), line.size());
  if (!written.ok()) return Status::Errorf("Error writing to file {}, {}", Path, written.message());
  Status closed = file->Close();
  if (!closed.ok()) return Status::Errorf("Error writing to file {}, {}", Path, closed.message());
  return Status::Ok();
}

Status WritePrivateFile(const std::string& path, std::string_view content) {
  auto file = platform::File::OpenForOverwrite(path, kPrivateFileMode);
  if (!file.ok()) return file.status();
  Status written = file->WriteAll(content.data(), content.size());
  if (!written.ok()) return written;
  return file->Close();
}

}  // namespace gleaner::fsutil
