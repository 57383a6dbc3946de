/*
 * Turns version texts into SemanticVersion values and ranks them. parse_semantic_version cuts the
 * text at '+' and then at '-', and hands the pieces to strict readers that answer nullopt at the
 * first part they can't accept. Ranking works on the parsed form, from the major number down to
 * the build metadata, and stops at the first difference. compare_version_texts joins both halves
 * and falls back to plain text inequality when either side doesn't parse. The functions share no
 * state.
 */
#include "marrowby_vi_releases/version.hpp"

#include <algorithm>

namespace marrowby_vi_releases {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  // "0" passes but "01" is refused, so an accepted number has a single spelling.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so v can't wrap. With d = 5 the limit is
    // 1844674407370955161, which lets 18446744073709551615 through; with d = 6 it drops by one and
    // 18446744073709551616 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; pre-release numbers have no leading zero.
std::optional<std::vector<std::string>> read_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    // The empty check also catches "a..b" and a trailing dot: after "a." the rest is empty, and
    // the loop goes round once more to refuse it.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (!numeric_leading_zero_allowed && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Two digit strings by value, without overflow; on equal value the shorter ranks lower.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // "007" becomes "7", and an all-zero string becomes empty, which ranks below every other value.
  auto strip = [](std::string_view s) {
    auto nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
  };
  auto va = strip(a);
  auto vb = strip(b);
  // Without leading zeros more digits mean a larger value, so "10" beats "9"; at equal length,
  // character order is numeric order.
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  if (auto c = va.compare(vb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // Reached with different lengths only through leading zeros, as in "07" against "7". Pre-release
  // identifiers refuse those, so for parsed versions this tie-break matters in build metadata.
  return a.size() <=> b.size();
}

// Digit-only identifiers rank below those with a letter or hyphen, so "99" < "alpha". Two textual
// ones compare by character code, which puts "Beta" before "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a);
  bool nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  auto c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other the longer ranks higher: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view build;
  // '+' must be cut before '-', because build metadata may contain hyphens: "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (build.empty()) return std::nullopt;
  }
  std::string_view pre;
  // Tells "1.0.0-" from "1.0.0": both leave pre empty, but the first must still reach
  // read_identifiers, which refuses it.
  bool has_pre = false;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = read_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  if (has_pre) {
    auto ids = read_identifiers(pre, false);
    if (!ids) return std::nullopt;
    v.pre_release = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = read_identifiers(build, true);
    if (!ids) return std::nullopt;
    v.build_metadata = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above the same version with one.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  // Build metadata breaks the final tie, so "1.0.0+1" ranks above "1.0.0".
  return compare_lists(a.build_metadata, b.build_metadata);
}

bool compare_version_texts(std::string_view candidate, std::string_view current) {
  auto a = parse_semantic_version(candidate);
  auto b = parse_semantic_version(current);
  // Without an order to go by, any difference in the text counts as a newer candidate.
  if (!a || !b) return candidate != current;
  return compare_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace marrowby_vi_releases
