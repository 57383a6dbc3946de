// The portal appearance against a real bus: a private dbus-daemon with a stand-in desktop
// portal that answers ReadOne and sends SettingChanged.
#include "marrowby_vi_gui/qt/portal_appearance.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace marrowby_vi_gui::qt {
namespace {

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  std::atomic<unsigned> scheme{1};

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& ns, const QString& key) {
    // load() takes out the plain unsigned, so the variant carries an unsigned integer and not the
    // atomic.
    if (ns == "org.freedesktop.appearance" && key == "color-scheme") return QDBusVariant(QVariant::fromValue(scheme.load()));
    return QDBusVariant(QVariant::fromValue(0u));
  }
  void announce(unsigned value) {
    // Stored before the signal goes out, so a read made in answer to it gets the new value.
    scheme = value;
    Q_EMIT SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(QVariant::fromValue(value)));
  }

 Q_SIGNALS:
  void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// The portal's own thread: the app's first read blocks the test thread.
class PortalThread : public QThread {
 public:
  explicit PortalThread(QString address) : address_(std::move(address)) {}
  // Points at a local of run(): valid once `ready` is set and until the thread's event loop ends.
  FakePortal* portal = nullptr;
  std::atomic<bool> ready{false};

 protected:
  void run() override {
    auto bus = QDBusConnection::connectToBus(address_, "fake-portal");
    // Made inside run() so that it belongs to this thread, whose exec() then runs its slots and
    // queued calls.
    FakePortal p;
    bus.registerObject("/org/freedesktop/portal/desktop", &p,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    // The name is claimed after the object is registered, so whoever finds the name finds the
    // object too.
    bus.registerService("org.freedesktop.portal.Desktop");
    portal = &p;
    // Set last: a thread that sees it true also sees `portal` filled in.
    ready = true;
    exec();
    portal = nullptr;
    QDBusConnection::disconnectFromBus("fake-portal");
  }

 private:
  QString address_;
};

TEST(PortalAppearance, ReadsTheSchemeAndFollowsItsChanges) {
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--print-address", "--nofork"});
  if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "no dbus-daemon";
  ASSERT_TRUE(daemon.waitForReadyRead(5000));
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  ASSERT_FALSE(address.isEmpty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);

  PortalThread service(address);
  service.start();
  QElapsedTimer t;
  t.start();
  while (!service.ready && t.elapsed() < 5000) QThread::msleep(5);
  ASSERT_TRUE(service.ready);

  {
    // The inner scope ends the appearance while the portal and the daemon still run.
    PortalAppearance appearance(PortalAppearanceConfig{std::chrono::seconds(5)});
    EXPECT_TRUE(appearance.is_dark());  // 1: prefers dark
    EXPECT_TRUE(appearance.connected());
    QSignalSpy spy(&appearance, &SystemAppearance::changed);
    // Queued, so announce() runs on the portal's thread.
    QMetaObject::invokeMethod(service.portal, [p = service.portal] { p->announce(2); }, Qt::QueuedConnection);
    t.restart();
    while (spy.count() == 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(appearance.is_dark());
  }

  // Ends exec(); the wait lets run() leave the bus before the daemon is killed.
  service.quit();
  service.wait();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  daemon.kill();
  daemon.waitForFinished();
}

}  // namespace
}  // namespace marrowby_vi_gui::qt

#include "portal_test.moc"
