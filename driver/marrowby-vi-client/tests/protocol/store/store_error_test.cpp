#include "marrowby_vi_client/protocol/store/requests.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_client::protocol::store {
namespace {

TEST(StoreErrorText, StatusDetailAndLinkFailure) {
  StoreError with_detail{StoreError::Device{StoreStatus::from_status(12), EmmcError::DataCrc}};
  EXPECT_EQ(fmt_store_error(with_detail), "Talking to the eMMC failed: data to or from the eMMC failed its CRC check");
  EXPECT_EQ(with_detail.log_form(), "Device { status: Emmc(12), detail: DataCrc }");
  EXPECT_EQ(fmt_store_error(StoreError::device(18)), "A job is running. Cancel it, or wait for it to end, first");
  EXPECT_EQ(fmt_store_error(StoreError::device(19)), "Error code 19, from newer firmware than this client");
  EXPECT_EQ(fmt_store_error(StoreError::transport(TransportError::invalid_frame())), "The received frame was invalid");
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::store
