#include "marrowby_vi_client/reflash/slip.hpp"

namespace marrowby_vi_client::reflash {

std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> out;
  out.reserve(packet.size() + packet.size() / 64 + 2);
  out.push_back(kSlipEnd);
  for (std::uint8_t b : packet) {
    if (b == kSlipEnd) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEnd);
    } else if (b == kSlipEsc) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEsc);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kSlipEnd);
  return out;
}

std::optional<std::vector<std::uint8_t>> SlipDecoder::push(std::uint8_t b) {
  if (b == kSlipEnd) {
    State was = state_;
    state_ = State::Inside;
    if (was == State::Inside && !packet_.empty()) {
      std::vector<std::uint8_t> done;
      done.swap(packet_);
      return done;
    }
    // A delimiter that opens a packet, or ends an empty or broken one.
    packet_.clear();
    return std::nullopt;
  }
  switch (state_) {
    case State::Outside:
    case State::Broken:
      break;
    case State::Inside:
      if (b == kSlipEsc) {
        state_ = State::Escape;
      } else {
        packet_.push_back(b);
      }
      break;
    case State::Escape:
      if (b == kSlipEscEnd) {
        packet_.push_back(kSlipEnd);
        state_ = State::Inside;
      } else if (b == kSlipEscEsc) {
        packet_.push_back(kSlipEsc);
        state_ = State::Inside;
      } else {
        packet_.clear();
        state_ = State::Broken;
      }
      break;
  }
  return std::nullopt;
}

}  // namespace marrowby_vi_client::reflash
