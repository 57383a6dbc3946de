// Hotplug on Windows, where libusb has none: the configuration manager's notifications for the
// USB device interface class (GUID_DEVINTERFACE_USB_DEVICE), handed to a DeviceInterfaceWatch.
// CM_Register_Notification is looked up at run time: mingw's headers do not declare it, and a
// system without it then refuses the watch instead of the program failing to load.
#include "platform/usb/device_interface_watch.hpp"
#include "platform/usb/system_usb.hpp"
#include "win32_text.hpp"

#include <fmt/format.h>

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <usbiodef.h>
#include <cfgmgr32.h>
// clang-format on

namespace platform::usb {

namespace {

// As the configuration manager declares them (Windows 8 and later).
using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER filter, PVOID context,
                                                PCM_NOTIFY_CALLBACK callback, PHCMNOTIFICATION handle);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION handle);

struct NotificationApi {
  RegisterNotification register_notification = nullptr;
  UnregisterNotification unregister_notification = nullptr;
};

template <typename Fn>
Fn lookup(HMODULE module, const char* name) {
  // Through void (*)(), which converts to and from any function pointer without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

NotificationApi notification_api() {
  NotificationApi api;
  HMODULE module = LoadLibraryW(L"cfgmgr32.dll");  // kept loaded for the process
  if (!module) return api;
  api.register_notification = lookup<RegisterNotification>(module, "CM_Register_Notification");
  api.unregister_notification = lookup<UnregisterNotification>(module, "CM_Unregister_Notification");
  return api;
}

std::optional<std::uint32_t> locate_node(const std::string& instance_id) {
  std::wstring id = win32::wide(instance_id);
  DEVINST node = 0;
  // A removed device's node is found too, under the same number it had while present.
  if (CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM) != CR_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(node);
}

class CmHotplug final : public HotplugRegistration {
 public:
  CmHotplug(UnregisterNotification unregister, std::unique_ptr<DeviceInterfaceWatch> watch)
      : unregister_(unregister), watch_(std::move(watch)) {}
  ~CmHotplug() override {
    // Returns once no callback is running; only then may the watch go.
    if (handle_) unregister_(handle_);
    watch_.reset();
  }
  CmHotplug(const CmHotplug&) = delete;
  CmHotplug& operator=(const CmHotplug&) = delete;

  CONFIGRET start(RegisterNotification register_notification) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
    return register_notification(&filter, watch_.get(), &CmHotplug::on_event, &handle_);
  }

 private:
  static DWORD CALLBACK on_event(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                 PCM_NOTIFY_EVENT_DATA data, DWORD) {
    if (!data || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) return ERROR_SUCCESS;
    DeviceInterfaceEvent event;
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
      event.action = DeviceInterfaceEvent::Action::Arrival;
    } else if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
      event.action = DeviceInterfaceEvent::Action::Removal;
    } else {
      return ERROR_SUCCESS;
    }
    event.symbolic_link = win32::utf8(data->u.DeviceInterface.SymbolicLink);
    static_cast<DeviceInterfaceWatch*>(context)->post(std::move(event));
    return ERROR_SUCCESS;
  }

  UnregisterNotification unregister_;
  std::unique_ptr<DeviceInterfaceWatch> watch_;
  HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

tl::expected<std::unique_ptr<HotplugRegistration>, Error> system_hotplug_watch(
    ListDevices list, std::function<void(HotplugNotice)> notify) {
  const NotificationApi api = notification_api();
  if (!api.register_notification || !api.unregister_notification) {
    return tl::unexpected(
        Error::make(Error::Kind::NotSupported, "this system's configuration manager has no device notifications"));
  }
  auto watch = std::make_unique<DeviceInterfaceWatch>(DeviceInterfaceWatch::Env{&locate_node, std::move(list)},
                                                      std::move(notify));
  auto registration = std::make_unique<CmHotplug>(api.unregister_notification, std::move(watch));
  if (CONFIGRET cr = registration->start(api.register_notification); cr != CR_SUCCESS) {
    return tl::unexpected(Error::make(
        Error::Kind::Other, fmt::format("could not watch for USB devices: configuration manager error {:#x}", cr)));
  }
  return registration;
}

}  // namespace platform::usb
