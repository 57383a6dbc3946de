#include "marrowby_vi_client/reflash/reflash_error.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client::reflash;

TEST(ReflashError, EachVariantHasItsSentenceItsCauseAndItsLogForm) {
  auto make = [](ReflashError::Kind kind) {
    ReflashError e;
    e.kind = kind;
    return e;
  };
  auto no_port = make(ReflashError::Kind::NoBootPort);
  no_port.seconds = 60;
  auto not_back = make(ReflashError::Kind::NotBack);
  not_back.seconds = 30;
  auto list = make(ReflashError::Kind::ListPorts);
  list.serial = platform::serial::SerialError{platform::serial::SerialError::Kind::List, 13, "Permission denied"};
  auto write = make(ReflashError::Kind::Write);
  SerialFlashError gone;
  gone.kind = SerialFlashError::Kind::PortGone;
  gone.port = "COM7";
  write.write = gone;
  auto panic = make(ReflashError::Kind::Panicked);
  panic.join = platform::runtime::JoinError::panicked("boom");
  auto check = make(ReflashError::Kind::Check);
  check.request = marrowby_vi_client::protocol::system::SystemRequestError::device(1);

  struct Case {
    ReflashError error;
    std::string text;
    std::string log_prefix;
  };
  const Case cases[] = {
      {no_port, "It didn't show up in boot mode within 60 seconds. Unplug it, plug it back in and try again",
       "NoBootPort(60)"},
      {not_back, "It didn't come back running the firmware within 30 seconds", "NotBack(30)"},
      {list, "Couldn't list the serial ports", "ListPorts(List(13: Permission denied))"},
      {write, "Writing the bootloader failed", "Write(PortGone { port: \"COM7\" })"},
      {panic, "Writing the bootloader stopped unexpectedly", "Panicked("},
      {check, "Couldn't read which bootloader it booted through", "Check(Device {"},
      {make(ReflashError::Kind::NotTaken), "It still boots through a different bootloader after writing it",
       "NotTaken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.log_form().rfind(c.log_prefix, 0), 0u) << c.error.log_form();
  }
  EXPECT_EQ(write.message(), "Writing the bootloader failed: Its serial port COM7 is gone");
  EXPECT_EQ(list.message(), "Couldn't list the serial ports: Permission denied");
  EXPECT_EQ(no_port.message(), no_port.text());
  EXPECT_EQ(panic.message(), "Writing the bootloader stopped unexpectedly: the task stopped unexpectedly: boom");
}

TEST(SerialFlashError, TheWriteOffsetIsLowerCaseHexWithItsPrefix) {
  SerialFlashError e;
  e.kind = SerialFlashError::Kind::Write;
  e.offset = 0;
  EXPECT_EQ(e.text(), "Writing at 0x0 failed");
  e.offset = 0x1A000;
  EXPECT_EQ(e.text(), "Writing at 0x1a000 failed");
  e.kind = SerialFlashError::Kind::Reset;
  EXPECT_EQ(e.text(), "Couldn't reset it into the firmware");
}
