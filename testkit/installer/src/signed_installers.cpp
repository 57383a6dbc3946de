/*
 * Builds the installer packages by running a shell script in a temporary folder, and checks
 * package signatures by running osslsigncode. Both go through run(), which waits for the tool and
 * hands back its wait status and combined output. The constructor turns a failed script into an
 * exception, while verify() reads the tool's text and turns it into a refusal or a signer name.
 */
#include "testkit/signed_installers.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testkit {
namespace {

namespace fs = std::filesystem;

struct Run {
  // The raw waitpid value, to be read with WIFEXITED and WEXITSTATUS. The initial -1 does not
  // count as a normal exit, so a wait that fills nothing in reads as a failure.
  int status = -1;
  std::string output;
};

// Runs a program by full path with its output (stdout and stderr) into a file, then reads it.
Run run(const std::vector<std::string>& args, const fs::path& output_file) {
  // posix_spawn takes char* pointers, so argv points into this copy, which must stay unchanged
  // until the spawn returns.
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Stderr is duplicated from descriptor 1 after that was opened on the file; the other order
  // would leave it on the parent's stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int err = posix_spawn(&pid, text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("could not start " + text[0]);
  Run out;
  waitpid(pid, &out.status, 0);
  std::ifstream in(output_file);
  out.output.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

const char* file_name(Installer which) {
  switch (which) {
    case Installer::Unsigned: return "unsigned.msi";
    case Installer::Signed: return "signed.msi";
    case Installer::WrongSigner: return "wrong-signer.msi";
    case Installer::Untrusted: return "untrusted.msi";
    case Installer::Tampered: return "tampered.msi";
  }
  return "";
}

}  // namespace

SignedInstallers::SignedInstallers() {
  auto made = run({"/bin/bash", MVI_MAKE_INSTALLERS_SCRIPT, folder().string()}, folder() / "make.log");
  if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) {
    throw std::runtime_error("making the installer fixtures failed: " + made.output);
  }
}

SignedInstallers::~SignedInstallers() = default;

fs::path SignedInstallers::path(Installer which) const { return folder_ / file_name(which); }

std::vector<std::uint8_t> SignedInstallers::bytes(Installer which) const {
  std::ifstream in(path(which), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

tl::expected<std::optional<std::string>, platform::os::TrustRefusal> OsslsigncodeVerifier::verify(const fs::path& file) {
  using platform::os::TrustRefusal;
  // Appended to a copy of the path, so signed.msi gives signed.msi.verify.txt beside it; the
  // package's folder must be writable.
  auto out_file = fs::path(file).concat(".verify.txt");
  auto result = run({"/usr/bin/osslsigncode", "verify", "-CAfile", ca_file_.string(), "-in", file.string()}, out_file);
  std::error_code ec;
  fs::remove(out_file, ec);
  const std::string& o = result.output;
  const bool ok = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
  if (!ok) {
    if (o.find("has no signature") != std::string::npos || o.find("No signature") != std::string::npos) {
      return tl::unexpected(TrustRefusal{platform::os::kTrustNoSignature, "No signature was present in the subject."});
    }
    if (o.find("MISMATCH") != std::string::npos) {
      return tl::unexpected(TrustRefusal{platform::os::kTrustBadDigest,
                                         "The digital signature of the object did not verify."});
    }
    // Every other failure ends here, a tool ended by a signal included, so the more specific cases
    // have to be tested first.
    return tl::unexpected(TrustRefusal{platform::os::kCertUntrustedRoot,
                                       "A certificate chain processed, but terminated in a root certificate which is "
                                       "not trusted by the trust provider."});
  }
  // The first signer's subject: "Subject: /CN=name" after "Signer #0:".
  auto signer = o.find("Signer #0:");
  auto subject = o.find("Subject: ", signer == std::string::npos ? 0 : signer);
  if (subject == std::string::npos) return std::optional<std::string>();
  // Skips the 9 characters of the label and stops before the newline: "Subject: /CN=Marrowby"
  // leaves "/CN=Marrowby", and the text after "CN=" up to the next slash, if there is one, gives
  // "Marrowby".
  std::string line = o.substr(subject + 9, o.find('\n', subject) - subject - 9);
  auto cn = line.find("CN=");
  if (cn == std::string::npos) return std::optional<std::string>();
  std::string name = line.substr(cn + 3);
  name = name.substr(0, name.find('/'));
  if (name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(name);
}

}  // namespace testkit
