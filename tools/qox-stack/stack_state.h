#pragma once

#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include "tests/support/test_pki.h"
#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/p256_key_pair.h"

namespace qox::tools {

// The ports the stack's three hosts listen on, fixed when the state folder is made: a build of
// QOX names them.
struct StackPorts {
  quint16 site = 0;     // the web site's account service
  quint16 catalog = 0;  // signed catalogs and the diagnostics endpoint
  quint16 release = 0;  // the release host
};

// The state folder of a local service stack, 0700 and the user's own:
//   root.pem                 the root the stack's hosts chain to (the build's root bundle)
//   server.pem, server.key   the hosts' certificate and private key (the root's own key is
//                            never kept, so nothing more can be issued under the root)
//   catalog.key, release.key the catalog (P-256) and release (Ed25519) signing keys
//   stack.json               the ports
//   build-settings.cmake     the build settings of a QOX that talks to this stack
//   helper/state, helper/run the data and socket folders of a helper started for the stack
// Private files are made 0600 with O_EXCL and never rewritten; what is there is kept.
class StackState {
 public:
  static constexpr const char* kCatalogKid = "qox-local-catalog";
  static constexpr const char* kIssuer = "qox";
  static constexpr const char* kTrustDomain = "qox-local-stack";

  // Opens the folder, making whatever is missing; new ports are free ones unless given.
  // Throws std::runtime_error with the reason (a folder that is not the user's own 0700 one,
  // unreadable or partial key material, a server certificate that has expired).
  static StackState open(const std::filesystem::path& folder, StackPorts wanted = {});

  const std::filesystem::path& folder() const { return _folder; }
  const StackPorts& ports() const { return _ports; }
  const testing::TestServerIdentity& identity() const { return _identity; }
  const QSslCertificate& root() const { return _root; }
  const P256KeyPair& catalogKey() const { return _catalogKey; }
  const Ed25519KeyPair& releaseKey() const { return _releaseKey; }

  std::filesystem::path rootFile() const { return _folder / "root.pem"; }
  std::filesystem::path buildSettingsFile() const { return _folder / "build-settings.cmake"; }
  std::filesystem::path helperStateFolder() const { return _folder / "helper" / "state"; }
  std::filesystem::path helperRunFolder() const { return _folder / "helper" / "run"; }
  std::filesystem::path helperSocket() const { return helperRunFolder() / "helper.sock"; }

  // "localhost:PORT" of the account service.
  QString siteHost() const;
  // The two catalog bases, primary first: localhost, then the wildcard-DNS form of 127.0.0.1
  // (which resolves nowhere here; the app turns to it only when the primary fails).
  QStringList manifestBases() const;
  static constexpr const char* kWildcardDnsSuffix = "nip.invalid";
  // "kid,x,y,issuer,trustDomain" of the catalog key.
  std::string catalogKeySetting() const;
  // The release key's public half, 43 characters of unpadded base64url.
  std::string releaseKeyText() const;

  // The CMake settings of a QOX build against this stack, as build-settings.cmake holds them.
  std::string buildSettings() const;

 private:
  StackState(std::filesystem::path folder, StackPorts ports, testing::TestServerIdentity identity,
             QSslCertificate root, P256KeyPair catalogKey, Ed25519KeyPair releaseKey);

  std::filesystem::path _folder;
  StackPorts _ports;
  testing::TestServerIdentity _identity;
  QSslCertificate _root;
  P256KeyPair _catalogKey;
  Ed25519KeyPair _releaseKey;
};

}  // namespace qox::tools
