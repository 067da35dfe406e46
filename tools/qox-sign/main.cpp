// qox-sign: makes signing keys and signs catalogs, refusals and release documents for
// development and the local service stack. Private keys go only to the file the caller names
// (created 0600, never overwritten); public keys are printed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64url.h"
#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/p256_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace {

using namespace qox::tools;

constexpr const char* kUsage =
    "usage:\n"
    "  qox-sign keygen p256 KID PRIVATE_KEY_FILE     print the public key as a JWK\n"
    "  qox-sign keygen ed25519 PRIVATE_KEY_FILE      print the public key (43 base64url chars)\n"
    "  qox-sign catalog PRIVATE_KEY_FILE KID PAYLOAD  print a qox-catalog+jws compact JWS\n"
    "  qox-sign refusal PRIVATE_KEY_FILE KID PAYLOAD  print a qox-refusal+jws compact JWS\n"
    "  qox-sign release PRIVATE_KEY_FILE KID PAYLOAD  print a signed release document (Ed25519)\n"
    "PAYLOAD is a file holding one JSON object, or - for standard input; its bytes are signed\n"
    "as they are.\n";

// Caught before std::exception in `main`, which then prints the usage and exits with 2 instead of
// 1. It derives from std::exception, so the order of those handlers matters.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Serves key files and payloads alike, so "-" works for either. Files are opened in binary because
// a payload is signed byte for byte.
std::string readAll(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the file for a private key: new (never replaces one), owner read/write only.
void writeNewPrivateFile(const std::string& path, const std::string& pem) {
  // O_EXCL makes the test for an existing file and the creation one step, so nothing can slip in
  // between. The mode is given at creation, so the key is at no moment readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  // `write` may take fewer bytes than asked, so each round goes on from `done`; a call broken off
  // by a signal is tried again.
  while (done < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is copied before `close`, which may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at `close`, so its result counts too.
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path);
}

// The parse is only a test: the text is returned as read, not dumped again, so spacing and key
// order reach the signature unchanged. Malformed text gives a discarded value, which is not an
// object and is refused by the same test.
std::string readPayload(const std::string& path) {
  std::string payload = readAll(path);
  const auto parsed = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (!parsed.is_object()) throw std::runtime_error("the payload is not one JSON object");
  return payload;
}

// The sizes count the command itself: `keygen p256 KID FILE` is 4. A known command with a wrong
// count matches no branch and ends in the usage error at the bottom.
int run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command");
  const std::string& command = args[0];
  if (command == "keygen" && args.size() == 4 && args[1] == "p256") {
    const auto key = P256KeyPair::generate();
    // Written before the public key is printed, so a failure here leaves no printed public key
    // whose private half was lost.
    writeNewPrivateFile(args[3], key.privatePem());
    std::cout << key.publicJwk(args[2]).dump() << "\n";
    return 0;
  }
  if (command == "keygen" && args.size() == 3 && args[1] == "ed25519") {
    const auto key = Ed25519KeyPair::generate();
    writeNewPrivateFile(args[2], key.privatePem());
    std::cout << qox::common::base64UrlEncode(key.publicKey()) << "\n";
    return 0;
  }
  if ((command == "catalog" || command == "refusal") && args.size() == 4) {
    const auto key = P256KeyPair::fromPrivatePem(readAll(args[1]));
    // Catalogs and refusals differ only in the `typ` of the header; key type and signing are the
    // same.
    const auto typ = command == "catalog" ? kCatalogType : kRefusalType;
    std::cout << signStatement(readPayload(args[3]), typ, args[2], key) << "\n";
    return 0;
  }
  if (command == "release" && args.size() == 4) {
    const auto key = Ed25519KeyPair::fromPrivatePem(readAll(args[1]));
    std::cout << signReleaseDocument(readPayload(args[3]), args[2], key).dump() << "\n";
    return 0;
  }
  throw UsageError("unknown command or wrong arguments");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "qox-sign: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qox-sign: " << e.what() << "\n";
    return 1;
  }
}
