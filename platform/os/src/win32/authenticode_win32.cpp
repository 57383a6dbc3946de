/*
 * Asks Windows to check a file's Authenticode signature and, when it passes, reads the signer's
 * display name. A pass gives the name, or nullopt if none can be read; a failure gives the status
 * code and its system text. WinVerifyTrust is called twice for each file, first to verify and then
 * to close the state that the name is read from.
 */
#include "platform/os/authenticode.hpp"
#include "platform/os/utf16.hpp"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace platform::os {
namespace {

// The system's text for a code, without its trailing white space.
std::string system_text(std::int32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast. LocalFree releases it and accepts null.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n && buffer) text.assign(buffer, buffer + n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\r' || text.back() == u'\n' || text.back() == u'\t')) {
    text.pop_back();
  }
  if (text.empty()) {
    char hex[16];
    // A negative code prints as its bit pattern: -2146762496 becomes 0x800B0100.
    snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
    return std::string("error ") + hex;
  }
  return utf16_to_utf8_lossy(text);
}

class WinTrustVerifier final : public TrustVerifier {
 public:
  bool has_provider() const override { return true; }
  tl::expected<std::optional<std::string>, TrustRefusal> verify(const std::filesystem::path& file) override {
    // file_info holds only a pointer into path, so path must live until the closing call.
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = nullptr;
    file_info.pgKnownSubject = nullptr;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.pPolicyCallbackData = nullptr;
    data.pSIPClientData = nullptr;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    data.pwszURLReference = nullptr;
    data.dwProvFlags = 0;
    data.dwUIContext = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);

    tl::expected<std::optional<std::string>, TrustRefusal> out{std::nullopt};
    if (status != 0) {
      out = tl::unexpected(TrustRefusal{static_cast<std::int32_t>(status), system_text(static_cast<std::int32_t>(status))});
    } else {
      // The state is valid only until the closing call below, so the name is copied out first.
      out = signer_name(data.hWVTStateData);
    }
    // Release the state data whatever was found.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return out;
  }

 private:
  static std::optional<std::string> signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider) return std::nullopt;
    // Index 0 picks the first signer, and below it the first certificate of the chain, which is
    // the signer's own.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return std::nullopt;
    CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert) return std::nullopt;
    wchar_t name[256] = {};
    DWORD n = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    // n counts the terminating null, so 1 means an empty name.
    if (n < 2) return std::nullopt;
    return utf16_to_utf8_lossy(std::u16string(name, name + (n - 1)));
  }
};

}  // namespace

std::shared_ptr<TrustVerifier> system_trust_verifier() { return std::make_shared<WinTrustVerifier>(); }

}  // namespace platform::os
