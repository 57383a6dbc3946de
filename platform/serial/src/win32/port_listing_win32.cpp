// The serial ports of Windows: the present devices of the Ports class, read through SetupAPI
// and the configuration manager into WindowsPortRecords (windows_port_record.cpp reads those).
#include "platform/serial/port_lister.hpp"
#include "platform/serial/windows_port_record.hpp"
#include "win32_error.hpp"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <memory>
#include <vector>

namespace platform::serial {

namespace {

// HDEVINFO is a plain pointer-sized handle, so a unique_ptr to void can own the device set with
// this deleter.
struct DevInfoSetClose {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};

std::optional<std::string> instance_id_of(HDEVINFO set, SP_DEVINFO_DATA& data) {
  wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
  if (!SetupDiGetDeviceInstanceIdW(set, &data, buf, MAX_DEVICE_ID_LEN + 1, nullptr)) return std::nullopt;
  return utf8(std::wstring(buf));
}

std::vector<std::string> hardware_ids_of(HDEVINFO set, SP_DEVINFO_DATA& data) {
  DWORD type = 0;
  DWORD size = 0;
  // This call passes no buffer and serves only to learn the size in bytes; 0 means there are no
  // ids to read.
  SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, nullptr, 0, &size);
  if (size == 0) return {};
  // The size is in bytes, so 40 bytes give 20 characters plus 2 spare zeros. The spares stay
  // outside the size passed below, so the list ends properly even if the stored data lacks its
  // terminators.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(buf.data()),
                                         size, nullptr) ||
      type != REG_MULTI_SZ) {
    return {};
  }
  std::vector<std::string> ids;
  // The strings lie end to end, each closed by a zero, with an empty one at the end. For "AB", "C"
  // the pointer stands at 0, 3 and 5, and stops at 5.
  for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) ids.push_back(utf8(std::wstring(p)));
  return ids;
}

// "PortName" in the device's own registry key, where the port driver writes the COM name.
std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA& data) {
  HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // This function signals failure with INVALID_HANDLE_VALUE, not null. The empty name returned
  // then makes ports_from leave the record out.
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t buf[256] = {};
  // Holds back one character, so a registry string stored without its terminator still ends in the
  // zeroed buffer.
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  // A name too long for the buffer fails here as well, and name stays empty.
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    name = utf8(std::wstring(buf));
  }
  RegCloseKey(key);
  return name;
}

// Goes through the configuration manager with the device's node alone, because the parent need not
// belong to the set being listed.
std::optional<std::string> parent_instance_id_of(const SP_DEVINFO_DATA& data) {
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, data.DevInst, 0) != CR_SUCCESS) return std::nullopt;
  wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(parent, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::nullopt;
  return utf8(std::wstring(buf));
}

std::optional<std::string> bus_description_of(HDEVINFO set, SP_DEVINFO_DATA& data) {
  DEVPROPTYPE type = 0;
  wchar_t buf[256] = {};
  // Asks for the text the device itself reported over the bus. A missing property, another type or
  // a text too long for the buffer gives no description, and the port is still listed.
  if (!SetupDiGetDevicePropertyW(set, &data, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                 reinterpret_cast<BYTE*>(buf), sizeof buf - sizeof(wchar_t), nullptr, 0) ||
      type != DEVPROP_TYPE_STRING) {
    return std::nullopt;
  }
  return utf8(std::wstring(buf));
}

}  // namespace

tl::expected<PortList, SerialError> SystemPortLister::list_ports() {
  // DIGCF_PRESENT leaves out devices that Windows remembers but that are not plugged in now.
  HDEVINFO raw = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (raw == INVALID_HANDLE_VALUE) return tl::unexpected(win32_error(SerialError::Kind::List, GetLastError()));
  // Every return from here on releases the set; raw stays in use as a borrowed handle and must not
  // be closed by hand.
  std::unique_ptr<void, DevInfoSetClose> set(raw);

  std::vector<WindowsPortRecord> records;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA data{};
    // SetupAPI checks this size and rejects the structure if it is not set.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(raw, i, &data)) {
      DWORD err = GetLastError();
      // The normal end of the loop. Any other error gives up the whole listing instead of
      // returning the records read so far.
      if (err == ERROR_NO_MORE_ITEMS) break;
      return tl::unexpected(win32_error(SerialError::Kind::List, err));
    }
    auto instance = instance_id_of(raw, data);
    if (!instance) continue;  // gone since the set was made
    WindowsPortRecord record;
    record.instance_id = std::move(*instance);
    // These four reads may come back empty without dropping the record; ports_from decides which
    // records are serial ports.
    record.port_name = port_name_of(raw, data);
    record.hardware_ids = hardware_ids_of(raw, data);
    record.parent_instance_id = parent_instance_id_of(data);
    record.bus_description = bus_description_of(raw, data);
    records.push_back(std::move(record));
  }
  return ports_from(records);
}

std::shared_ptr<PortLister> system_port_lister() { return std::make_shared<SystemPortLister>(); }

}  // namespace platform::serial
