#include "platform/os/registry.hpp"
#include "platform/os/utf16.hpp"

#include <algorithm>
#include <cctype>

namespace platform::os {
namespace {

std::string fold(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class MemoryKey final : public RegistryKey {
 public:
  explicit MemoryKey(MemoryRegistry::Values values) : values_(std::move(values)) {}
  std::optional<RegistryValue> query(std::string_view name) const override {
    auto it = values_.find(fold(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  MemoryRegistry::Values values_;
};

}  // namespace

void MemoryRegistry::add_key(RegistryView view, std::string_view path) { keys_[{view, fold(path)}]; }

void MemoryRegistry::set(RegistryView view, std::string_view path, std::string_view name, RegistryValue value) {
  keys_[{view, fold(path)}][fold(name)] = std::move(value);
}

void MemoryRegistry::set_string(RegistryView view, std::string_view path, std::string_view name,
                                std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  units.push_back(u'\0');
  RegistryValue value{REGISTRY_SZ, {}};
  for (char16_t u : units) {
    value.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  set(view, path, name, std::move(value));
}

std::unique_ptr<RegistryKey> MemoryRegistry::open_local_machine(std::string_view path, RegistryView view) const {
  auto it = keys_.find({view, fold(path)});
  if (it == keys_.end()) return nullptr;
  return std::make_unique<MemoryKey>(it->second);
}

#ifndef _WIN32
std::shared_ptr<const Registry> system_registry() {
  static const auto empty = std::make_shared<const MemoryRegistry>();
  return empty;
}
#endif

}  // namespace platform::os
