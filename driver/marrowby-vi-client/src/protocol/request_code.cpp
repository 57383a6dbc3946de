#include "marrowby_vi_client/protocol/request_code.hpp"

#include <fmt/format.h>

#include <span>

namespace marrowby_vi_client::protocol {

namespace {

// Index = request number; nullptr where a number is not used.
constexpr const char* kSystem[] = {
    nullptr, "Echo", "ReturnTestBytes", "GetVersions", "SetTime", "GetEnabledModules", "NoResponse",
    "CheckSumData", "RestartIntoBoot", "Restart", "PrepareUpdate", "WriteUpdateBlock", "FinaliseUpdate",
    nullptr, "TestError", nullptr, "EnterDeepSleep", "Introspect", "GetSystemInfo", "GetBluetoothAddress",
    "SetBluetoothAddress", "GetUnlockChallenge", "Unlock", "Lock", "GetEndpoints", "GetBootImages",
    "GetHeapStats", "GetNetworkSettings", "SetNetworkSettings", "ResetNetworkSettings", "Identify",
    "GetBluetoothLink", "GetCrashLog", "GetBrand", "SetBrand", "GetFirmwareState", "ResetUnconfirmed",
    "GetLastUpdate",
};

constexpr const char* kJ2534[] = {
    nullptr, "Echo", "WriteISO15765Message", "ReadISO15765Message", "AllocFilter", "DeallocFilter",
    "ResetFilters", "ClearCanRxFifo", nullptr, "ReadRawCANMessages", "SetCanConfig",
    "AllocPeriodicMessage", "RemovePeriodicMessage", "ClearPeriodicMessages", "ReadBatteryVoltage",
    nullptr, "ReadIso9141Messages", nullptr, "FiveBaudInit", "SetIso15765Config", "GetIso15765Config",
    "SetIso9141Config", nullptr, "ClearUartRxFifo", "ClearCanTxFifo", "SetLLine", "GetCanStatus",
    "WriteRawCANMessages", "WriteIso9141Message", "FastInit", "GetIso9141Config", "StartCanLoad",
    "GetCanLoad", "WaitCanReceive",
};

constexpr const char* kFileSystem[] = {
    nullptr, "Echo", "GetFileSystemStats", "Benchmark", "OpenHandle", "CloseHandle", "CloseAllHandles",
    "GetHandleUsage", "SyncHandle", "ReadAt", "WriteAt", "SetLen", "ChecksumHandle", "HandleStat", "Stat",
    "SetTimes", "ReadDir", "Rename", "MakeDirectory", "Remove",
};

constexpr const char* kJobs[] = {nullptr, "Echo", "StartJob", "GetJobStatus", "CancelJob", "ProbeEcu"};

constexpr const char* kStore[] = {
    nullptr, "Echo", "PutObject", "WriteObject", "FinishObject", "ReadObject", "GetObject",
    "ListObjects", "DeleteObject", "GetStoreUsage", "EraseStorage",
};

struct ModuleTable {
  const char* name;
  std::span<const char* const> requests;
};

constexpr ModuleTable kModules[] = {
    {"System", kSystem}, {"J2534", kJ2534}, {"FileSystem", kFileSystem}, {"Jobs", kJobs}, {"Store", kStore},
};

}  // namespace

std::string format_request_code(RequestCode code) {
  if (code.module() < std::size(kModules)) {
    const auto& m = kModules[code.module()];
    if (code.request() < m.requests.size() && m.requests[code.request()] != nullptr) {
      return fmt::format("{}({})", m.name, m.requests[code.request()]);
    }
  }
  return fmt::format("0x{:04X}", code.value);
}

}  // namespace marrowby_vi_client::protocol
