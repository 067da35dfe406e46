#include "tools/qox-stack/stack_state.h"

#include <QDateTime>
#include <QHostAddress>
#include <QSslKey>
#include <QTcpServer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/base64url.h"

namespace qox::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The hosts' certificate lasts a year; a state folder older than that is made again.
constexpr auto kServerLifetime = std::chrono::hours(24 * 365);
// The longest path a Unix socket address holds, with its terminating NUL.
constexpr std::size_t kMaxSocketPath = 107;

[[noreturn]] void stateFailure(const std::string& what) { throw std::runtime_error(what); }

// A folder of the user's own, 0700, made when missing (its parent too, 0700).
void ensurePrivateFolder(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder)) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      stateFailure("cannot make " + folder.string() + ": " + std::strerror(errno));
    }
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    stateFailure(folder.string() + " is not a folder");
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    stateFailure(folder.string() + " must be the user's own folder with mode 0700");
  }
}

std::optional<std::string> readStateFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a new file (never replaces one) with the given mode.
void writeNewStateFile(const fs::path& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) stateFailure("cannot create " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      stateFailure("cannot write " + path.string() + ": " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) stateFailure("cannot write " + path.string());
}

// Replaces a public file with new text (written beside it, then renamed over it).
void replaceFile(const fs::path& path, const std::string& text) {
  const fs::path part = path.string() + ".part";
  std::error_code ignored;
  fs::remove(part, ignored);
  writeNewStateFile(part, text, 0644);
  fs::rename(part, path);
}

// A private file must be a regular file of the user's with no access for others.
std::string readPrivateFile(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    stateFailure(path.string() + " must be the user's own file with mode 0600");
  }
  auto text = readStateFile(path);
  if (!text) stateFailure("cannot read " + path.string());
  return *text;
}

StackPorts freePorts(StackPorts wanted) {
  // All three are held at once, so they differ.
  QTcpServer probes[3];
  quint16* ports[3] = {&wanted.site, &wanted.catalog, &wanted.release};
  for (int i = 0; i < 3; ++i) {
    if (*ports[i] != 0) continue;
    if (!probes[i].listen(QHostAddress::LocalHost, 0)) stateFailure("no free port on 127.0.0.1");
    *ports[i] = probes[i].serverPort();
  }
  return wanted;
}

StackPorts readPorts(const fs::path& file) {
  const auto text = readStateFile(file);
  if (!text) stateFailure("cannot read " + file.string());
  const Json json = Json::parse(*text, nullptr, false);
  const auto port = [&](const char* name) -> quint16 {
    const Json* value = json.is_object() && json.contains("ports") && json["ports"].is_object() &&
                                json["ports"].contains(name)
                            ? &json["ports"][name]
                            : nullptr;
    if (value == nullptr || !value->is_number_unsigned() || *value == 0 || *value > 65535) {
      stateFailure(file.string() + ": no port \"" + name + "\"");
    }
    return value->get<quint16>();
  };
  return StackPorts{port("site"), port("catalog"), port("release")};
}

std::string cmakeQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

StackState::StackState(fs::path folder, StackPorts ports, testing::TestServerIdentity identity,
                       QSslCertificate root, P256KeyPair catalogKey, Ed25519KeyPair releaseKey)
    : _folder(std::move(folder)),
      _ports(ports),
      _identity(std::move(identity)),
      _root(std::move(root)),
      _catalogKey(std::move(catalogKey)),
      _releaseKey(std::move(releaseKey)) {}

StackState StackState::open(const fs::path& given, StackPorts wanted) {
  const fs::path folder = fs::absolute(given).lexically_normal();
  if (folder.string().find_first_of(";\"\\$") != std::string::npos) {
    stateFailure("the state folder's path may not hold ; \" \\ or $: " + folder.string());
  }
  ensurePrivateFolder(folder);
  const fs::path rootPem = folder / "root.pem";
  const fs::path serverPem = folder / "server.pem";
  const fs::path serverKey = folder / "server.key";
  const fs::path catalogKeyFile = folder / "catalog.key";
  const fs::path releaseKeyFile = folder / "release.key";
  const fs::path stackJson = folder / "stack.json";

  // The hosts' identity: a new root issues it, then the root's key is dropped.
  const bool haveIdentity = fs::exists(serverKey) || fs::exists(serverPem) || fs::exists(rootPem);
  if (!haveIdentity) {
    const auto root = testing::TestPki::root("QOX local stack root");
    testing::TestLeafOptions leaf;
    leaf.dnsNames = {"localhost", QStringLiteral("127-0-0-1.") + kWildcardDnsSuffix};
    leaf.ipAddresses = {"127.0.0.1"};
    leaf.notAfter = kServerLifetime;
    const auto server = root.issueServer(leaf);
    writeNewStateFile(serverKey, server.privateKey.toPem().toStdString(), 0600);
    writeNewStateFile(serverPem, server.certificate.toPem().toStdString(), 0644);
    writeNewStateFile(rootPem, root.certificatePem().toStdString(), 0644);
  }
  const auto rootText = readStateFile(rootPem);
  const auto serverText = readStateFile(serverPem);
  const std::string keyText = readPrivateFile(serverKey);
  if (!rootText || !serverText)
    stateFailure(folder.string() + ": root.pem or server.pem is missing");
  const auto roots = QSslCertificate::fromData(QByteArray::fromStdString(*rootText), QSsl::Pem);
  const auto servers = QSslCertificate::fromData(QByteArray::fromStdString(*serverText), QSsl::Pem);
  const QSslKey key(QByteArray::fromStdString(keyText), QSsl::Ec, QSsl::Pem);
  if (roots.size() != 1 || servers.size() != 1 || key.isNull()) {
    stateFailure(folder.string() +
                 ": root.pem, server.pem or server.key does not hold one certificate "
                 "or key");
  }
  if (servers.first().expiryDate() <= QDateTime::currentDateTimeUtc()) {
    stateFailure(folder.string() +
                 ": the server certificate has expired; remove the folder to make a "
                 "new stack");
  }

  if (!fs::exists(catalogKeyFile)) {
    writeNewStateFile(catalogKeyFile, P256KeyPair::generate().privatePem(), 0600);
  }
  if (!fs::exists(releaseKeyFile)) {
    writeNewStateFile(releaseKeyFile, Ed25519KeyPair::generate().privatePem(), 0600);
  }
  auto catalogKey = P256KeyPair::fromPrivatePem(readPrivateFile(catalogKeyFile));
  auto releaseKey = Ed25519KeyPair::fromPrivatePem(readPrivateFile(releaseKeyFile));

  if (!fs::exists(stackJson)) {
    const StackPorts ports = freePorts(wanted);
    const Json json = {
        {"ports", {{"site", ports.site}, {"catalog", ports.catalog}, {"release", ports.release}}}};
    writeNewStateFile(stackJson, json.dump(2) + "\n", 0644);
  }
  const StackPorts ports = readPorts(stackJson);

  StackState state(folder, ports, testing::TestServerIdentity{servers.first(), key, {}},
                   roots.first(), std::move(catalogKey), std::move(releaseKey));
  if (state.helperSocket().string().size() > kMaxSocketPath) {
    stateFailure("the helper's socket path " + state.helperSocket().string() +
                 " is too long for a Unix socket: use a shorter state folder");
  }
  ensurePrivateFolder(folder / "helper");
  ensurePrivateFolder(state.helperStateFolder());
  // The helper wants its socket folder the user's own and closed to writers but its owner.
  std::error_code ignored;
  fs::create_directory(state.helperRunFolder(), ignored);
  ::chmod(state.helperRunFolder().c_str(), 0755);
  const std::string settings = state.buildSettings();
  if (readStateFile(state.buildSettingsFile()) != settings) {
    replaceFile(state.buildSettingsFile(), settings);
  }
  return state;
}

QString StackState::siteHost() const { return QStringLiteral("localhost:%1").arg(_ports.site); }

QStringList StackState::manifestBases() const {
  return {
      QStringLiteral("https://localhost:%1/app/").arg(_ports.catalog),
      QStringLiteral("https://127-0-0-1.%1:%2/app/").arg(kWildcardDnsSuffix).arg(_ports.catalog)};
}

std::string StackState::catalogKeySetting() const {
  return std::string(kCatalogKid) + "," + common::base64UrlEncode(_catalogKey.x()) + "," +
         common::base64UrlEncode(_catalogKey.y()) + "," + kIssuer + "," + kTrustDomain;
}

std::string StackState::releaseKeyText() const {
  return common::base64UrlEncode(_releaseKey.publicKey());
}

std::string StackState::buildSettings() const {
  const auto line = [](const char* name, const std::string& value) {
    return std::string("set(") + name + " " + cmakeQuoted(value) + " CACHE STRING \"\" FORCE)\n";
  };
  std::string text =
      "# Written by qox-stack for the local service stack in this folder; do not edit.\n"
      "# A QOX built with these settings talks only to this stack.\n";
  text += line("QOX_SITE_HOST", siteHost().toStdString());
  text += line("QOX_MANIFEST_BASES", manifestBases().join(';').toStdString());
  text += line("QOX_WILDCARD_DNS_SUFFIX", kWildcardDnsSuffix);
  text += line("QOX_CATALOG_KEYS", catalogKeySetting());
  text += line("QOX_RELEASE_KEY", releaseKeyText());
  text += line("QOX_ROOT_BUNDLE", rootFile().string());
  text += line("QOX_HELPER_SOCKET", helperSocket().string());
  return text;
}

}  // namespace qox::tools
