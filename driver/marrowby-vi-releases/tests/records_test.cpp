/*
 * Feeds JSON bodies to the readers for app, driver and factory recovery releases and compares
 * either the record or the error message with an expected text. The describe() overloads turn each
 * result into that text, so the three tables share one Case shape. Error rows include the line and
 * column, which makes them sensitive to every character of the body. A last test covers the log
 * forms.
 */
#include "marrowby_vi_releases/factory.hpp"
#include "marrowby_vi_releases/records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace marrowby_vi_releases;

// Returns a view without copying, so the text must outlive the reader's call. The length comes
// from the string_view, which lets a NUL byte inside a body reach the reader.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
// A key that is null and one that is absent both show as "-".
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

const std::string JSON = "The manifest is not in the expected format: ";
// This is the complete message, with no position after it, unlike JSON above, which is a prefix
// for the parser's reason.
const std::string NEWER = "The manifest needs a newer version of the Marrowby Vehicle Interface app";

// Only the Linux download prints its sha256; it is also the entry with the unknown key "size",
// which must be ignored.
std::string describe(const tl::expected<AppRelease, RecordError>& r) {
  if (!r) return r.error().message();
  const auto& d = r->downloads;
  return fmt::format("{} at={} notes={} macos={} win={} msi={} linux={}/{}", r->version, opt(r->releasedAt),
                     opt(r->releaseNotes), d.macos.href, d.windows_x64.href, d.windows_x64_msi.href, d.linux_x64.href,
                     d.linux_x64.sha256);
}

std::string describe(const tl::expected<DriverRelease, RecordError>& r) {
  if (!r) return r.error().message();
  return fmt::format("{} at={} notes={} installer={}/{}", r->version, opt(r->releasedAt), opt(r->releaseNotes),
                     r->installer.href, r->installer.sha256);
}

std::string describe(const tl::expected<factory::RecoveryRelease, RecordError>& r) {
  if (!r) return r.error().message();
  return fmt::format("{} hw{} image={}/{} at={}", r->version, r->hardwareRevision, r->image.href, r->image.sha256,
                     opt(r->releasedAt));
}

const char* DOWNLOADS = R"("downloads":{"macos":{"href":"m","sha256":"1"},"windows-x64":{"href":"w","sha256":"2"},
  "windows-x64-msi":["i","3"],"linux-x64":{"href":"l","sha256":"4","size":9}})";

struct Case {
  const char* name;
  std::string body;
  std::string outcome;
};

// The rows also settle which problem is reported first. A newer schema wins over missing keys, and
// a missing schemaVersion wins over an empty downloads object. Trailing text wins over a missing
// version: the record ends at column 19, and the stray x is at 21. A missing key is reported at
// the brace closing its own object, so column 116 is the end of downloads, not of the record.
TEST(ReleaseRecords, AppRelease) {
  for (const auto& c : std::vector<Case>{
           {"all keys", fmt::format(R"({{"schemaVersion":1,"version":"0.6.0","releasedAt":"2024","releaseNotes":"**new**",{}}})", DOWNLOADS),
            "0.6.0 at=2024 notes=**new** macos=m win=w msi=i linux=l/4"},
           {"schema 0, nulls and unknown keys", fmt::format(R"({{"schemaVersion":0,"version":"0.5.1","releasedAt":null,"x":[],{}}})", DOWNLOADS),
            "0.5.1 at=- notes=- macos=m win=w msi=i linux=l/4"},
           {"schema 2 is refused whatever the rest", R"({"schemaVersion":2,"version":"9.9.9"})", NEWER},
           {"schema 2 refused before the other keys", R"({"schemaVersion":2})", NEWER},
           {"no schemaVersion", R"({"version":"0.6.0","downloads":{}})", JSON + "missing field `schemaVersion` at line 1 column 34"},
           {"a platform missing",
            R"({"schemaVersion":1,"version":"1","downloads":{"macos":["m","1"],"windows-x64":["w","2"],"windows-x64-msi":["i","3"]}})",
            JSON + "missing field `linux-x64` at line 1 column 116"},
           {"a null sha256 in a download",
            R"({"schemaVersion":1,"version":"1","downloads":{"macos":{"href":"m","sha256":null}}})",
            JSON + "invalid type: null, expected a string at line 1 column 79"},
           {"releaseNotes as a number", fmt::format(R"({{"schemaVersion":1,"version":"1","releaseNotes":5,{}}})", DOWNLOADS),
            JSON + "invalid type: integer `5`, expected a string at line 1 column 49"},
           {"version twice", R"({"schemaVersion":1,"version":"1","version":"2"})",
            JSON + "duplicate field `version` at line 1 column 42"},
           {"trailing data", R"({"schemaVersion":1} x)", JSON + "trailing characters at line 1 column 21"},
       }) {
    EXPECT_EQ(describe(read_app_release(bytes(c.body))), c.outcome) << c.name << "\n" << c.body;
  }
}

// The NUL row gives its length of 8 explicitly, because building a string from the literal alone
// would stop at the first byte. The record before it is 59 characters long, so the error at column
// 60 is the NUL itself: it counts as trailing data, not as an end marker.
TEST(ReleaseRecords, DriverRelease) {
  for (const auto& c : std::vector<Case>{
           {"all keys", R"({"schemaVersion":1,"version":"2.1.0","releasedAt":"d","releaseNotes":"n","installer":{"href":"https://h/s.msi","sha256":"ab"}})",
            "2.1.0 at=d notes=n installer=https://h/s.msi/ab"},
           {"installer as an array", R"({"schemaVersion":1,"version":"2.1.0","installer":["https://h/s.msi","ab"]})",
            "2.1.0 at=- notes=- installer=https://h/s.msi/ab"},
           {"newer schema", R"({"schemaVersion":7,"version":"2.1.0"})", NEWER},
           {"no installer", R"({"schemaVersion":1,"version":"2.1.0"})", JSON + "missing field `installer` at line 1 column 37"},
           {"a NUL byte and garbage after the record",
            std::string(R"({"schemaVersion":1,"version":"2.1.0","installer":["h","s"]})") + std::string("\0garbage", 8),
            JSON + "trailing characters at line 1 column 60"},
           {"installer without sha256", R"({"schemaVersion":1,"version":"2","installer":{"href":"h"}})",
            JSON + "missing field `sha256` at line 1 column 57"},
       }) {
    EXPECT_EQ(describe(read_driver_release(bytes(c.body))), c.outcome) << c.name << "\n" << c.body;
  }
}

// hardwareRevision is mandatory here. When several keys are missing, schemaVersion is the one
// reported, as in the body that holds only a version.
TEST(ReleaseRecords, FactoryManifest) {
  for (const auto& c : std::vector<Case>{
           {"all keys", R"({"schemaVersion":1,"version":"1.3.0","hardwareRevision":2,"image":{"href":"https://h/r.bin","sha256":"cd"},"releasedAt":"d"})",
            "1.3.0 hw2 image=https://h/r.bin/cd at=d"},
           {"newer schema", R"({"schemaVersion":2})", NEWER},
           {"no schema", R"({"version":"1.3.0"})", JSON + "missing field `schemaVersion` at line 1 column 19"},
           {"no hardware revision", R"({"schemaVersion":1,"version":"1.3.0","image":["h","s"]})",
            JSON + "missing field `hardwareRevision` at line 1 column 55"},
       }) {
    EXPECT_EQ(describe(factory::read_factory_manifest(bytes(c.body))), c.outcome) << c.name << "\n" << c.body;
  }
}

TEST(ReleaseRecords, ErrorForms) {
  EXPECT_EQ(RecordError::newer_schema(2).log_form(), "NewerSchema(2)");
  auto r = read_app_release(bytes("{}"));
  // Must stop the test on failure, since error() may only be read when there is no value. For "{}"
  // the position is column 2, the closing brace.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().log_form(), "Json(Error(\"missing field `schemaVersion`\", line: 1, column: 2))");
  EXPECT_EQ(factory::RecoveryFirmwareState::installed("1.2.0").log_form(), "Version(1.2.0)");
  EXPECT_EQ(factory::RecoveryFirmwareState::missing().log_form(), "Missing");
}

}  // namespace
