#pragma once
// The device's own network settings: the 203-byte record it reports them in, the value limits
// it takes, and the 193-byte change that SetNetworkSettings carries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <tl/expected.hpp>

namespace marrowby_vi_client::protocol::system {

// Every byte value can be held, so a record from newer firmware passes through unchanged.
enum class WifiMode : std::uint8_t { AccessPoint = 0, Station = 1 };
enum class WifiState : std::uint8_t { Off = 0, AccessPoint = 1, Joining = 2, Joined = 3, FellBack = 4 };
std::string wifi_mode_name(WifiMode mode);     // "AccessPoint", "Station", "Unknown(7)"
std::string wifi_state_name(WifiState state);  // "Off" ... "FellBack", "Unknown(9)"

inline constexpr std::size_t NETWORK_RECORD_SIZE = 203;
inline constexpr std::size_t NETWORK_CHANGE_SIZE = 193;
inline constexpr std::size_t NETWORK_NAME_MAX = 29;
inline constexpr std::size_t WIFI_PASSWORD_MIN = 8;
inline constexpr std::size_t WIFI_PASSWORD_MAX = 63;
inline constexpr std::size_t SSID_MAX = 32;

// The settings as the device reports them. The passwords are secrets: nothing logs this record.
struct NetworkSettings {
  std::array<char, 4> code{};  // Crockford base32, upper case
  std::string name;
  bool name_is_default = false;
  std::optional<std::string> ap_password;
  bool ap_password_is_default = false;
  WifiMode wifi_mode = WifiMode::AccessPoint;
  std::optional<std::string> network;
  std::optional<std::string> network_password;  // only ever present with `network`
  WifiState wifi_state = WifiState::Off;
  std::optional<std::array<std::uint8_t, 4>> address;  // present exactly when Joined

  std::string code_text() const { return std::string(code.data(), code.size()); }
  bool operator==(const NetworkSettings&) const = default;
};

// Decodes the record; none when it is shorter than 203 bytes or a code character is outside the
// alphabet. Bad lengths and bad text leave that value empty or absent instead.
std::optional<NetworkSettings> decode_network_record(std::span<const std::uint8_t> record);

// Refusals of a change before anything is sent.
struct NetworkNameError {
  struct Empty { bool operator==(const Empty&) const = default; };
  struct TooLong { std::size_t length; bool operator==(const TooLong&) const = default; };
  struct NotPrintable { bool operator==(const NotPrintable&) const = default; };
  std::variant<Empty, TooLong, NotPrintable> value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const NetworkNameError&) const = default;
};

struct NetworkPasswordError {
  struct TooShort { std::size_t length; bool operator==(const TooShort&) const = default; };
  struct TooLong { std::size_t length; bool operator==(const TooLong&) const = default; };
  struct NotPrintable { bool operator==(const NotPrintable&) const = default; };
  std::variant<TooShort, TooLong, NotPrintable> value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const NetworkPasswordError&) const = default;
};

struct NetworkSsidError {
  struct Empty { bool operator==(const Empty&) const = default; };
  struct TooLong { std::size_t length; bool operator==(const TooLong&) const = default; };
  std::variant<Empty, TooLong> value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const NetworkSsidError&) const = default;
};

using NetworkChangeRefusal = std::variant<NetworkNameError, NetworkPasswordError, NetworkSsidError>;

// One setting of a change: left as it is, put back to the device's default, or set.
struct FieldChange {
  struct Unchanged { bool operator==(const Unchanged&) const = default; };
  struct Default { bool operator==(const Default&) const = default; };
  struct Set { std::string text; bool operator==(const Set&) const = default; };
  std::variant<Unchanged, Default, Set> value;
};

struct NetworkJoin {
  std::string network_name;
  std::optional<std::string> network_password;  // none or empty: an open network
};

struct NetworkChange {
  std::optional<NetworkJoin> join;
  FieldChange name;
  FieldChange ap_password;
  std::optional<WifiMode> wifi_mode;
};

// Flag bits of the change's first byte.
namespace change_flags {
inline constexpr std::uint8_t SET_NAME = 0x01;
inline constexpr std::uint8_t SET_AP_PASSWORD = 0x02;
inline constexpr std::uint8_t SET_WIFI_MODE = 0x04;
inline constexpr std::uint8_t SET_NETWORK = 0x08;
inline constexpr std::uint8_t DEFAULT_NAME = 0x10;
inline constexpr std::uint8_t DEFAULT_AP_PASSWORD = 0x20;
}  // namespace change_flags

using NetworkChangePayload = std::array<std::uint8_t, NETWORK_CHANGE_SIZE>;

// Checks the change in the order name, access-point password, mode, network to join, and
// builds the 193-byte body; the first value that breaks a limit is the refusal.
tl::expected<NetworkChangePayload, NetworkChangeRefusal> build_network_change(const NetworkChange& change);

}  // namespace marrowby_vi_client::protocol::system
