#pragma once
// One GET of a release bucket object, telling an object that is not there (403 or 404) apart
// from a failure. Every manifest and release record is read through it.
#include "platform/http/client.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace marrowby_vi_releases {

using Bytes = platform::http::Bytes;
using platform::http::HttpError;

// The bucket answered 403 or 404: nothing is published there.
struct NotThere {
  bool operator==(const NotThere&) const = default;
};

using BucketObject = std::variant<Bytes, NotThere>;
using BucketFetchResult = tl::expected<BucketObject, HttpError>;

// The cap of a manifest or release record: they are a few hundred bytes, and the client's own
// cap is sized for firmware images and installers.
inline constexpr std::size_t MAX_BUCKET_DOCUMENT_BYTES = 1024u * 1024u;

// GETs `url` with the client's own settings and nothing added but the document cap
// (MAX_BUCKET_DOCUMENT_BYTES: a longer body fails with TooLarge, announced or not). 403 and 404 give NotThere
// without reading the body; any other status from 400 to 599 is HttpError::status_error with
// that status, the body unread; every other answer gives its whole body. An address that is
// no https URL fails before anything is sent.
asio::awaitable<BucketFetchResult> fetch_bucket_object(std::string url, std::shared_ptr<platform::http::Client> client);

// A fetch operation as planning and the record readers take it: the real one is
// fetch_bucket_object over the shared client; tests hand in tables of texts.
using ManifestFetch = std::function<asio::awaitable<BucketFetchResult>(std::string url)>;

// fetch_bucket_object bound to `client`.
ManifestFetch bucket_fetch(std::shared_ptr<platform::http::Client> client);

// `base` + "/" + `path`: the address of a bucket object.
std::string bucket_url(std::string_view base, std::string_view path);

}  // namespace marrowby_vi_releases
