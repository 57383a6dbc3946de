#include "marrowby_vi_client/protocol/request_code.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"
#include "marrowby_vi_client/transport/packet_header.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client::protocol;
using marrowby_vi_client::transport::PacketHeader;
using namespace std::chrono_literals;

namespace {

TEST(TextForms, TransportErrors) {
  struct Case {
    TransportError error;
    const char* message;
    const char* log_form;
  };
  std::vector<Case> cases = {
      {TransportError::closed(), "The connection to the device closed", "Closed"},
      {TransportError::invalid_frame(), "The received frame was invalid", "InvalidFrame"},
      {TransportError::unexpected_control(), "The control byte recieved was not expected", "UnexpectedControl"},
      {TransportError::overloaded(), "Header overload bit was set", "Overloaded"},
      {TransportError::timeout(3s), "No response from the device within 3s", "Timeout(3s)"},
      {TransportError::timeout(1500ms), "No response from the device within 1.5s", "Timeout(1.5s)"},
      {TransportError::timeout(250ms), "No response from the device within 250ms", "Timeout(250ms)"},
      {TransportError::payload_too_large(5000), "The request payload is 5000 bytes, more than the 4188 a packet carries",
       "PayloadTooLarge(5000)"},
      {TransportError::payload_too_large(4189), "The request payload is 4189 bytes, more than the 4188 a packet carries",
       "PayloadTooLarge(4189)"},
      {TransportError::layout_mismatch(codes::GetBootImages),
       "The device's firmware lays out System(GetBootImages) differently from this software, so it wasn't sent. "
       "Update the firmware and this software to versions that match",
       "LayoutMismatch(System(GetBootImages))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.log_form(), c.log_form);
    std::string sink = "> ";
    fmt_transport_error(c.error, sink);
    EXPECT_EQ(sink, std::string("> ") + c.message);
  }
}

TEST(TextForms, PacketHeader) {
  auto h = PacketHeader::request(42, 3);
  EXPECT_EQ(h.log_form(), "PacketHeader { version: 1, inner: false, overload: false, request_id: 42, length: 3 }");
  EXPECT_EQ(h.pretty(),
            "PacketHeader {\n    version: 1,\n    inner: false,\n    overload: false,\n    request_id: 42,\n"
            "    length: 3,\n}");
  EXPECT_EQ(PacketHeader(0x00FF3132).log_form(),
            "PacketHeader { version: 2, inner: true, overload: true, request_id: 49, length: 255 }");
  EXPECT_EQ(h.bytes(), (std::array<std::uint8_t, 4>{0x01, 0x2A, 0x03, 0x00}));
}

TEST(TextForms, RequestCodes) {
  struct Case {
    RequestCode code;
    const char* text;
  };
  std::vector<Case> cases = {
      {codes::GetBootImages, "System(GetBootImages)"},
      {SystemRequest::Echo, "System(Echo)"},
      {SystemRequest::GetLastUpdate, "System(GetLastUpdate)"},
      {J2534Request::WaitCanReceive, "J2534(WaitCanReceive)"},
      {J2534Request::ReadRawCANMessages, "J2534(ReadRawCANMessages)"},
      {FileSystemRequest::Remove, "FileSystem(Remove)"},
      {JobsRequest::ProbeEcu, "Jobs(ProbeEcu)"},
      {codes::EraseStorage, "Store(EraseStorage)"},
      {codes::GetStoreUsage, "Store(GetStoreUsage)"},
      {RequestCode(Module::System, 13), "0x0D00"},
      {RequestCode(Module::J2534, 8), "0x0801"},
      {RequestCode(std::uint16_t{0x0105}), "0x0105"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_request_code(c.code), c.text);
}

TEST(TextForms, RequestCodeLayout) {
  EXPECT_EQ(codes::GetBootImages.value, 0x1900);
  EXPECT_EQ(codes::GetBootImages.bytes(), (std::array<std::uint8_t, 2>{0x00, 0x19}));
  EXPECT_EQ(codes::Identify.value, 0x1E00);
  EXPECT_EQ(codes::PrepareUpdate.value, 0x0A00);
  EXPECT_EQ(codes::EraseStorage.value, 0x0A04);
  EXPECT_EQ(RequestCode::from_bytes(0x04, 0x09), codes::GetStoreUsage);
}

}  // namespace
