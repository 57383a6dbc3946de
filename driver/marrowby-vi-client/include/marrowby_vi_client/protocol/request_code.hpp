/*
 * Packs a module number and a request number into one 16-bit value that can be compared, ordered
 * and hashed. Each request enum has a converting constructor that supplies its module, so naming
 * an enumerator is enough to get the full code. The accessors split the value again for a payload,
 * and from_bytes rebuilds it from two received bytes. RequestLayouts uses the type as its map key,
 * so its ordering also decides that table's order.
 */
#pragma once
// Request codes: which operation of which device module a request names. On the wire the
// module byte goes first, then the request byte; in memory the module is the low byte.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace marrowby_vi_client::protocol {

// These numbers are the first byte of a request payload, so renumbering one would address a
// different module.
enum class Module : std::uint8_t { System = 0, J2534 = 1, FileSystem = 2, Jobs = 3, Store = 4 };

// The numbers are sent as they stand and have gaps (13 and 15 are unnamed), so give a new entry an
// explicit value instead of relying on its position.
enum class SystemRequest : std::uint8_t {
  Echo = 1, ReturnTestBytes = 2, GetVersions = 3, SetTime = 4, GetEnabledModules = 5, NoResponse = 6,
  CheckSumData = 7, RestartIntoBoot = 8, Restart = 9, PrepareUpdate = 10, WriteUpdateBlock = 11,
  FinaliseUpdate = 12, TestError = 14, EnterDeepSleep = 16, Introspect = 17, GetSystemInfo = 18,
  GetBluetoothAddress = 19, SetBluetoothAddress = 20, GetUnlockChallenge = 21, Unlock = 22, Lock = 23,
  GetEndpoints = 24, GetBootImages = 25, GetHeapStats = 26, GetNetworkSettings = 27,
  SetNetworkSettings = 28, ResetNetworkSettings = 29, Identify = 30, GetBluetoothLink = 31,
  GetCrashLog = 32, GetBrand = 33, SetBrand = 34, GetFirmwareState = 35, ResetUnconfirmed = 36,
  GetLastUpdate = 37,
};

// 8, 15, 17 and 22 have no name here. Request numbers are unique only within a module: 1 is Echo
// in all five enums.
enum class J2534Request : std::uint8_t {
  Echo = 1, WriteISO15765Message = 2, ReadISO15765Message = 3, AllocFilter = 4, DeallocFilter = 5,
  ResetFilters = 6, ClearCanRxFifo = 7, ReadRawCANMessages = 9, SetCanConfig = 10,
  AllocPeriodicMessage = 11, RemovePeriodicMessage = 12, ClearPeriodicMessages = 13,
  ReadBatteryVoltage = 14, ReadIso9141Messages = 16, FiveBaudInit = 18, SetIso15765Config = 19,
  GetIso15765Config = 20, SetIso9141Config = 21, ClearUartRxFifo = 23, ClearCanTxFifo = 24,
  SetLLine = 25, GetCanStatus = 26, WriteRawCANMessages = 27, WriteIso9141Message = 28, FastInit = 29,
  GetIso9141Config = 30, StartCanLoad = 31, GetCanLoad = 32, WaitCanReceive = 33,
};

enum class FileSystemRequest : std::uint8_t {
  Echo = 1, GetFileSystemStats = 2, Benchmark = 3, OpenHandle = 4, CloseHandle = 5, CloseAllHandles = 6,
  GetHandleUsage = 7, SyncHandle = 8, ReadAt = 9, WriteAt = 10, SetLen = 11, ChecksumHandle = 12,
  HandleStat = 13, Stat = 14, SetTimes = 15, ReadDir = 16, Rename = 17, MakeDirectory = 18, Remove = 19,
};

enum class JobsRequest : std::uint8_t { Echo = 1, StartJob = 2, GetJobStatus = 3, CancelJob = 4, ProbeEcu = 5 };

enum class StoreRequest : std::uint8_t {
  Echo = 1, PutObject = 2, WriteObject = 3, FinishObject = 4, ReadObject = 5, GetObject = 6,
  ListObjects = 7, DeleteObject = 8, GetStoreUsage = 9, EraseStorage = 10,
};

struct RequestCode {
  // The default 0 reads as module System with request 0, which SystemRequest doesn't name.
  std::uint16_t value = 0;  // low byte module, high byte request

  constexpr RequestCode() = default;
  // Explicit, so a plain integer can't turn into a code unnoticed; the value isn't checked against
  // the enums.
  constexpr explicit RequestCode(std::uint16_t raw) : value(raw) {}
  // The shift works on an int, so no bits of the request are lost before the cast back to 16 bits.
  // Store with EraseStorage gives 4 | (10 << 8) = 0x0A04.
  constexpr RequestCode(Module module, std::uint8_t request)
      : value(static_cast<std::uint16_t>(static_cast<std::uint8_t>(module) | (request << 8))) {}
  // Implicit, so an enumerator can be passed where a RequestCode is expected; its enum type picks
  // the module.
  constexpr RequestCode(SystemRequest r) : RequestCode(Module::System, static_cast<std::uint8_t>(r)) {}
  constexpr RequestCode(J2534Request r) : RequestCode(Module::J2534, static_cast<std::uint8_t>(r)) {}
  constexpr RequestCode(FileSystemRequest r) : RequestCode(Module::FileSystem, static_cast<std::uint8_t>(r)) {}
  constexpr RequestCode(JobsRequest r) : RequestCode(Module::Jobs, static_cast<std::uint8_t>(r)) {}
  constexpr RequestCode(StoreRequest r) : RequestCode(Module::Store, static_cast<std::uint8_t>(r)) {}

  // Returned as a raw byte, since a code built from raw bytes may hold a module that Module
  // doesn't name.
  constexpr std::uint8_t module() const { return static_cast<std::uint8_t>(value & 0xFF); }
  constexpr std::uint8_t request() const { return static_cast<std::uint8_t>(value >> 8); }
  // The two bytes that open a request payload: module, then request.
  constexpr std::array<std::uint8_t, 2> bytes() const { return {module(), request()}; }
  // The inverse of bytes(): 0 and 25 give 0x1900, which splits back into 0 and 25. Any pair is
  // accepted.
  static constexpr RequestCode from_bytes(std::uint8_t module, std::uint8_t request) {
    return RequestCode(static_cast<std::uint16_t>(module | (request << 8)));
  }

  // Defaulting this also provides ==. Order follows the raw value, so the request number counts
  // before the module: J2534 Echo (0x0101) sorts before System GetVersions (0x0300).
  friend constexpr auto operator<=>(RequestCode, RequestCode) = default;
};

// "System(GetBootImages)". A code outside the tables (only a device can report one) reads as
// its raw value, "0x1234".
std::string format_request_code(RequestCode code);

// The codes the app sends.
namespace codes {
inline constexpr RequestCode GetVersions{SystemRequest::GetVersions};
inline constexpr RequestCode RestartIntoBoot{SystemRequest::RestartIntoBoot};
inline constexpr RequestCode Restart{SystemRequest::Restart};
inline constexpr RequestCode PrepareUpdate{SystemRequest::PrepareUpdate};
inline constexpr RequestCode WriteUpdateBlock{SystemRequest::WriteUpdateBlock};
inline constexpr RequestCode FinaliseUpdate{SystemRequest::FinaliseUpdate};
inline constexpr RequestCode GetSystemInfo{SystemRequest::GetSystemInfo};
inline constexpr RequestCode GetEndpoints{SystemRequest::GetEndpoints};
inline constexpr RequestCode GetBootImages{SystemRequest::GetBootImages};
inline constexpr RequestCode GetNetworkSettings{SystemRequest::GetNetworkSettings};
inline constexpr RequestCode SetNetworkSettings{SystemRequest::SetNetworkSettings};
inline constexpr RequestCode ResetNetworkSettings{SystemRequest::ResetNetworkSettings};
inline constexpr RequestCode Identify{SystemRequest::Identify};
inline constexpr RequestCode GetFirmwareState{SystemRequest::GetFirmwareState};
inline constexpr RequestCode GetLastUpdate{SystemRequest::GetLastUpdate};
// From here the enum is StoreRequest, so the low byte becomes 4: this code is 0x0904.
inline constexpr RequestCode GetStoreUsage{StoreRequest::GetStoreUsage};
inline constexpr RequestCode EraseStorage{StoreRequest::EraseStorage};
}  // namespace codes

}  // namespace marrowby_vi_client::protocol

template <>
struct std::hash<marrowby_vi_client::protocol::RequestCode> {
  // Equal codes hash equally because both compare and hash use only the value; a field added to
  // RequestCode would join the comparison but not this hash.
  std::size_t operator()(marrowby_vi_client::protocol::RequestCode c) const noexcept { return c.value; }
};
