#include "platform/os/authenticode.hpp"

namespace platform::os {
namespace {

class NoTrustProvider final : public TrustVerifier {
 public:
  tl::expected<std::optional<std::string>, TrustRefusal> verify(const std::filesystem::path&) override {
    return tl::unexpected(TrustRefusal{kTrustProviderUnknown, "There is no trust provider on this system"});
  }
  bool has_provider() const override { return false; }
};

}  // namespace

std::shared_ptr<TrustVerifier> system_trust_verifier() { return std::make_shared<NoTrustProvider>(); }

}  // namespace platform::os
