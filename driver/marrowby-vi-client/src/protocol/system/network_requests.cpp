#include "marrowby_vi_client/protocol/system/network_requests.hpp"

#include "../request_io.hpp"
#include "marrowby_vi_client/protocol/layouts.hpp"
#include "marrowby_vi_client/wipe.hpp"

namespace marrowby_vi_client::protocol::system {

namespace {


NetworkSettingsError system_error(SystemRequestError e) { return {std::move(e)}; }
NetworkSettingsError link_error(TransportError e) { return {SystemRequestError::transport(std::move(e))}; }

}  // namespace

std::string NetworkSettingsError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, value);
}

std::string NetworkSettingsError::log_form() const {
  struct Form {
    std::string operator()(const SystemRequestError& e) const { return "System(" + e.log_form() + ")"; }
    std::string operator()(const NetworkNameError& e) const { return "Name(" + e.log_form() + ")"; }
    std::string operator()(const NetworkPasswordError& e) const { return "Password(" + e.log_form() + ")"; }
    std::string operator()(const NetworkSsidError& e) const { return "Ssid(" + e.log_form() + ")"; }
  };
  return std::visit(Form{}, value);
}

tl::expected<NetworkSettings, TransportError> parse_network_settings(std::span<const std::uint8_t> record) {
  auto s = decode_network_record(record);
  if (!s) return tl::unexpected(detail::invalid_frame());
  return std::move(*s);
}

asio::awaitable<tl::expected<NetworkSettings, NetworkSettingsError>> network_settings_request(transport::Transport& transport,
                                                                                              const NetworkRequest& request) {
  RequestCode code = codes::GetNetworkSettings;
  std::uint32_t expected = layout::GET_NETWORK_SETTINGS;
  NetworkChangePayload payload{};
  std::span<const std::uint8_t> body;
  if (const auto* write = std::get_if<NetworkRequest::Write>(&request.value)) {
    auto built = build_network_change(write->change);
    if (!built) {
      NetworkSettingsError refused = std::visit([](const auto& e) { return NetworkSettingsError{e}; }, built.error());
      co_return tl::unexpected(std::move(refused));
    }
    payload = *built;
    body = payload;
    code = codes::SetNetworkSettings;
    expected = layout::SET_NETWORK_SETTINGS;
  } else if (std::holds_alternative<NetworkRequest::Reset>(request.value)) {
    code = codes::ResetNetworkSettings;
    expected = layout::RESET_NETWORK_SETTINGS;
  }

  auto checked = check_request_layout(transport, code, expected);
  if (!checked) co_return tl::unexpected(link_error(checked.error()));

  auto reply = co_await detail::transfer(transport, code, body);
  // The change and the reply hold passwords: neither outlives this request.
  wipe(payload);
  if (!reply) co_return tl::unexpected(link_error(reply.error()));
  struct Wiped {
    Bytes& bytes;
    ~Wiped() { wipe(bytes); }
  } wiped{*reply};
  auto head = detail::split_reply(*reply);
  if (!head) co_return tl::unexpected(link_error(head.error()));
  if (head->status != 0) co_return tl::unexpected(system_error(SystemRequestError::device(head->status)));
  // The reply's own checks first, then the record's.
  const auto& rest = head->rest;
  if (rest.size() < NETWORK_RECORD_SIZE || rest[100] >= 2 || rest[198] >= 5) co_return tl::unexpected(link_error(detail::invalid_frame()));
  auto settings = parse_network_settings(rest.first(NETWORK_RECORD_SIZE));
  if (!settings) co_return tl::unexpected(link_error(settings.error()));
  co_return std::move(*settings);
}

}  // namespace marrowby_vi_client::protocol::system
