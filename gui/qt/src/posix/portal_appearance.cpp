/*
 * Reads the desktop's dark or light preference from the settings portal over D-Bus and follows its
 * changes. The constructor checks that a session bus can exist, makes a blocking read with a
 * fallback to the older method, then subscribes to the change signal. The first read and the
 * signal handler both decide through color_scheme_is_dark, so they agree on what counts as dark,
 * and dark_ keeps the last answer for the handler to compare with.
 */
#include "marrowby_vi_gui/qt/portal_appearance.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace marrowby_vi_gui::qt {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The loop is bounded: a value still wrapped after four rounds is returned as it is.
QVariant unwrap(QVariant v) {
  // ReadOne answers a variant; the older Read answers a variant inside a variant.
  for (int i = 0; i < 4; ++i) {
    if (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>()) {
      v = v.value<QDBusVariant>().variant();
    } else if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
      auto arg = v.value<QDBusArgument>();
      QDBusVariant inner;
      arg >> inner;
      v = inner.variant();
    } else {
      break;
    }
  }
  return v;
}

QDBusMessage read(QDBusConnection& bus, const QString& method, int timeout_ms) {
  auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  msg << kNamespace << kKey;
  return bus.call(msg, QDBus::Block, timeout_ms);
}

// An error reply, a time-out or a reply without arguments gives no value, and the constructor then
// leaves dark_ as it was.
std::optional<QVariant> value_of(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().first();
}

// Whether a session bus can be there at all. Without an address and without the usual socket,
// libdbus would try to launch a bus, which costs start-up time for nothing.
bool session_bus_possible() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string_view(address) != "disabled:";
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) return false;
  // With an error_code a failing check gives false instead of throwing out of the constructor.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ec);
}

}  // namespace

bool color_scheme_is_dark(const QVariant& value) {
  auto v = unwrap(value);
  bool ok = false;
  auto n = v.toUInt(&ok);
  // 1 means dark; 0, 2 or a value that is no number all count as light.
  return ok && n == 1;
}

PortalAppearance::PortalAppearance(PortalAppearanceConfig config, QObject* parent) : SystemAppearance(parent) {
  if (!session_bus_possible()) return;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const int timeout = static_cast<int>(config.first_read_timeout.count());
  auto reply = read(bus, QStringLiteral("ReadOne"), timeout);
  // Portals before ReadOne know only Read; any other failure (no portal, a time-out) means light.
  if (reply.type() == QDBusMessage::ErrorMessage &&
      reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
    reply = read(bus, QStringLiteral("Read"), timeout);
  }
  if (auto value = value_of(reply)) dark_ = color_scheme_is_dark(*value);
  // Subscribes even when the read gave no value, so a later signal can still set dark_.
  connected_ = bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                           SLOT(on_setting_changed(QString, QString, QDBusVariant)));
}

void PortalAppearance::on_setting_changed(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns != kNamespace || key != kKey) return;
  bool dark = color_scheme_is_dark(value.variant());
  // A signal that repeats the known answer ends here, so changed is emitted for real flips.
  if (dark == dark_) return;
  dark_ = dark;
  Q_EMIT changed(dark);
}

std::unique_ptr<SystemAppearance> system_appearance() { return std::make_unique<PortalAppearance>(); }

}  // namespace marrowby_vi_gui::qt
