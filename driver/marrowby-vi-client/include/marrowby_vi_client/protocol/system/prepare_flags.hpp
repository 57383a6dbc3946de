#pragma once
// The flags byte and the 32-byte authentication code PrepareUpdate carries for an image's
// protection: an HMAC over a plain image gives 0, over an encrypted one 1 (the HMAC as the
// code); no HMAC, a signed image, gives 2 with 32 zero bytes.
//
// Written against the shape of the releases' ImageAuth (an optional `hmac` holding the 32
// `hmac` bytes and `encrypted`), so the client needs nothing of the release catalogue.
#include "marrowby_vi_client/protocol/system/requests.hpp"

#include <array>
#include <cstdint>

namespace marrowby_vi_client::protocol::system {

struct PrepareAuth {
  std::uint8_t flags = update_flags::SIGNED;
  std::array<std::uint8_t, 32> auth_code{};
  bool operator==(const PrepareAuth&) const = default;
};

template <class Auth>
concept ImageAuthLike = requires(const Auth& a) {
  { a.hmac.has_value() } -> std::convertible_to<bool>;
  { a.hmac->hmac } -> std::convertible_to<std::array<std::uint8_t, 32>>;
  { a.hmac->encrypted } -> std::convertible_to<bool>;
};

template <ImageAuthLike Auth>
PrepareAuth prepare_flags(const Auth& auth) {
  if (!auth.hmac.has_value()) return PrepareAuth{update_flags::SIGNED, {}};
  return PrepareAuth{auth.hmac->encrypted ? update_flags::ENCRYPTED : std::uint8_t{0}, auth.hmac->hmac};
}

}  // namespace marrowby_vi_client::protocol::system
