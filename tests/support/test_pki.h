#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace qox::testing {

enum class TestKeyType { Ec, Rsa };

// What a test server presents: its certificate, its private key and the intermediate
// certificates between it and its root (the root itself is not sent).
struct TestServerIdentity {
  QSslCertificate certificate;
  QSslKey privateKey;
  QList<QSslCertificate> intermediates;

  // The leaf followed by the intermediates, as the server sends them.
  QList<QSslCertificate> chain() const;
};

struct TestLeafOptions {
  QStringList dnsNames{"localhost"};
  QStringList ipAddresses{"127.0.0.1"};
  // Validity relative to the real clock at issue time; an expired leaf ends in the past.
  std::chrono::seconds notBefore = -std::chrono::hours(1);
  std::chrono::seconds notAfter = std::chrono::hours(24);
  TestKeyType key = TestKeyType::Ec;
};

// A certificate authority made at test time with OpenSSL (P-256 or RSA 2048 keys, SHA-256
// signatures); its keys live in memory only. A root is self-signed; an intermediate is issued
// by its parent. Two roots made with the same name are still unrelated: different keys.
class TestPki {
 public:
  static TestPki root(const QString& name, TestKeyType key = TestKeyType::Ec);
  TestPki intermediate(const QString& name, TestKeyType key = TestKeyType::Ec) const;
  // A server certificate for the names and addresses in the options.
  TestServerIdentity issueServer(const TestLeafOptions& options = {}) const;

  // This authority's own certificate.
  const QSslCertificate& certificate() const;
  QByteArray certificatePem() const;
  // The root this authority ends in (itself for a root).
  const QSslCertificate& rootCertificate() const;

 private:
  struct Keys;
  TestPki(std::shared_ptr<const Keys> keys, QList<QSslCertificate> chainToRoot);

  std::shared_ptr<const Keys> _keys;
  // This authority's certificate, then its issuers up to and including the root.
  QList<QSslCertificate> _chainToRoot;
};

}  // namespace qox::testing
