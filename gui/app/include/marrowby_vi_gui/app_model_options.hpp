#pragma once
// What the application model reaches the world through: the release bucket and the HTTP
// client's settings. The app uses the build's; tests point them at their fixture servers.
#include <marrowby_vi_releases/release_bucket_url.hpp>
#include <platform/http/client.hpp>

#include <string>

namespace marrowby_vi_gui {

struct AppModelOptions {
  std::string release_bucket_url{marrowby_vi_releases::RELEASE_BUCKET_URL};
  platform::http::ClientConfig http;
};

}  // namespace marrowby_vi_gui
