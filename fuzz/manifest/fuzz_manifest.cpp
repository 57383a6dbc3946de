// The manifest and record readers on arbitrary bodies: no crash, no hang, and every outcome is
// either a whole record or an error with a sentence.
#include "marrowby_vi_releases/factory.hpp"
#include "marrowby_vi_releases/manifest.hpp"
#include "marrowby_vi_releases/records.hpp"
#include "marrowby_vi_releases/version.hpp"

#include <cstdlib>

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> body(data, size);
  using namespace marrowby_vi_releases;

  auto channel = update::read_channel_manifest(body);
  if (channel) {
    if (auto* release = std::get_if<update::Release>(&*channel)) {
      // The reader's own checks hold for what it lets through.
      require(!release->image.auth.hmac || release->image.auth.hmac->hmac.size() == update::HMAC_LENGTH);
    }
  } else {
    require(!channel.error().message().empty());
    if (channel.error().kind == update::ManifestError::Kind::Json) {
      const auto& pos = channel.error().json.position;
      require(pos && pos->line >= 1 && pos->column >= 1 && pos->column <= size + 1);
    }
  }

  auto app = read_app_release(body);
  if (!app) require(!app.error().message().empty());
  auto driver = read_driver_release(body);
  if (!driver) require(!driver.error().message().empty());
  auto recovery = factory::read_factory_manifest(body);
  if (!recovery) require(!recovery.error().log_form().empty());

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto half = text.substr(0, size / 2);
  auto rest = text.substr(size / 2);
  // Texts that read as versions are strictly ordered: never newer both ways round.
  if (parse_semantic_version(half) && parse_semantic_version(rest)) {
    require(!(compare_version_texts(half, rest) && compare_version_texts(rest, half)));
  }
  return 0;
}
