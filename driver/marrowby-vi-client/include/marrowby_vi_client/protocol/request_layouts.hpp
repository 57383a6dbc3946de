#pragma once
// The device's request-layout table: for each request it serves, the 32-bit fingerprint of the
// request's layout. A transport holds one once it has been read, and replaces it as a whole.
#include "marrowby_vi_client/protocol/request_code.hpp"

#include <cstdint>
#include <map>

namespace marrowby_vi_client::protocol {

using RequestLayouts = std::map<RequestCode, std::uint32_t>;

}  // namespace marrowby_vi_client::protocol
