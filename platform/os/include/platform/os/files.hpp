#pragma once
// Files the app writes whole and reads back under a lock, and files replaced atomically.
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::os {

using FileBytes = std::vector<std::uint8_t>;

// Writes `bytes` to `path`, creating the file or truncating an existing one, and closes it.
tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);

// A file opened for reading that others may only read while it is open: on Windows its
// sharing mode is FILE_SHARE_READ alone, so no other program can open it for writing or delete
// it. (Linux has no such mandatory lock: there it is an ordinary read handle.)
class ReadLockedFile {
 public:
  static tl::expected<ReadLockedFile, std::error_code> open(const std::filesystem::path& path);
  ReadLockedFile(ReadLockedFile&& other) noexcept;
  ReadLockedFile& operator=(ReadLockedFile&& other) noexcept;
  ReadLockedFile(const ReadLockedFile&) = delete;
  ReadLockedFile& operator=(const ReadLockedFile&) = delete;
  ~ReadLockedFile();

  // The whole file from its start.
  tl::expected<FileBytes, std::error_code> read_all();
  void close();
  bool is_open() const;

 private:
  ReadLockedFile() = default;
  std::intptr_t handle_ = -1;
};

// Replaces `path` with `text`: written to a temporary file in the same folder, flushed, then
// renamed over the old one, so the file is always either the old one whole or the new one.
// The folder must exist.
tl::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace platform::os
