#include "platform/os/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace platform::os {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(last_error());
  if (!write_all(fd, bytes.data(), bytes.size())) {
    auto ec = last_error();
    ::close(fd);
    return tl::unexpected(ec);
  }
  if (::close(fd) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<ReadLockedFile, std::error_code> ReadLockedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  // Advisory only: it keeps out writers that ask, which is all Linux offers.
  ::flock(fd, LOCK_SH | LOCK_NB);
  ReadLockedFile file;
  file.handle_ = fd;
  return file;
}

ReadLockedFile::ReadLockedFile(ReadLockedFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReadLockedFile& ReadLockedFile::operator=(ReadLockedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadLockedFile::~ReadLockedFile() { close(); }

bool ReadLockedFile::is_open() const { return handle_ >= 0; }

void ReadLockedFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

tl::expected<FileBytes, std::error_code> ReadLockedFile::read_all() {
  const int fd = static_cast<int>(handle_);
  if (::lseek(fd, 0, SEEK_SET) < 0) return tl::unexpected(last_error());
  FileBytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

tl::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  const auto folder = path.parent_path();
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  auto fail = [&](std::error_code ec) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(ec);
  };
  if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return fail(last_error());
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return tl::unexpected(ec);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return tl::unexpected(ec);
  }
  // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform::os
