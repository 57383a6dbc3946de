/*
 * Turns one GET of a bucket address into a body, a NotThere or an error, and packs that fetch with
 * its client into the operation that manifest readers call.
 */
#include "marrowby_vi_releases/bucket.hpp"

namespace marrowby_vi_releases {

using platform::http::Request;

asio::awaitable<BucketFetchResult> fetch_bucket_object(std::string url, std::shared_ptr<platform::http::Client> client) {
  auto request = Request::get(std::move(url));
  request.max_body_bytes = MAX_BUCKET_DOCUMENT_BYTES;
  auto open = client->open(std::move(request));
  auto stream = co_await std::move(open);
  if (!stream) co_return tl::unexpected(stream.error());
  int status = stream->status();
  // Tested before the range below, which also covers both codes; otherwise an unpublished document
  // would come back as a status error.
  if (status == 403 || status == 404) co_return BucketObject(NotThere{});  // the stream goes unread
  if (status >= 400 && status <= 599) co_return tl::unexpected(HttpError::status_error(status));
  auto read = stream->read_all();
  auto body = co_await std::move(read);
  if (!body) co_return tl::unexpected(body.error());
  co_return BucketObject(std::move(*body));
}

ManifestFetch bucket_fetch(std::shared_ptr<platform::http::Client> client) {
  // The lambda's own shared_ptr keeps the client alive as long as the operation exists.
  return [client](std::string url) { return fetch_bucket_object(std::move(url), client); };
}

std::string bucket_url(std::string_view base, std::string_view path) {
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

}  // namespace marrowby_vi_releases
