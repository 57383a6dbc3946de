/*
 * Writes, reads and replaces whole files through Win32 handles, turning failed calls into a
 * std::error_code. ReadLockedFile owns one handle, with -1 meaning none, and closes it on close,
 * on destruction and before taking over another. Replacement writes a temporary file through
 * write_whole_file and then moves it, so the text is complete before path changes.
 */
#include "platform/os/files.hpp"

#include <windows.h>

#include <string>

namespace platform::os {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool write_all(HANDLE file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB; 3 GiB needs
    // at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

tl::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(last_error());
  if (!write_all(file, bytes.data(), bytes.size())) {
    // Read before CloseHandle, which may overwrite the last error.
    auto ec = last_error();
    CloseHandle(file);
    return tl::unexpected(ec);
  }
  if (!CloseHandle(file)) return tl::unexpected(last_error());
  return {};
}

tl::expected<ReadLockedFile, std::error_code> ReadLockedFile::open(const std::filesystem::path& path) {
  // FILE_SHARE_READ alone: while this handle is open nobody can write or delete the file.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(last_error());
  ReadLockedFile out;
  out.handle_ = reinterpret_cast<std::intptr_t>(file);
  return out;
}

// The source gives up the handle, so only one object closes it.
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

bool ReadLockedFile::is_open() const { return handle_ != -1; }

void ReadLockedFile::close() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

tl::expected<FileBytes, std::error_code> ReadLockedFile::read_all() {
  HANDLE file = as_handle(handle_);
  LARGE_INTEGER zero{};
  // Rewinds first, so a second call gives the whole file again and not an empty result.
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return tl::unexpected(last_error());
  FileBytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) return tl::unexpected(last_error());
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  return out;
}

tl::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  auto temp = path;
  // The temporary file sits in the same folder, j2534.toml.new beside j2534.toml, so the move is a
  // rename and not a copy.
  temp += L".new";
  auto written = write_whole_file(temp, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) {
    DeleteFileW(temp.wstring().c_str());
    return written;
  }
  if (!MoveFileExW(temp.wstring().c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto ec = last_error();
    DeleteFileW(temp.wstring().c_str());
    return tl::unexpected(ec);
  }
  return {};
}

}  // namespace platform::os
