// The account service of the local service stack.
//
//   qox-account-service --cert CHAIN.pem --key KEY.pem [--port N] [--account EMAIL=KEY]...
//
// Serves the account API under /api/account/android/ on 127.0.0.1 (port 0: a free one) with the
// certificate chain (the leaf first) and its private key (EC or RSA, PEM). Writes
// "listening PORT" once it listens, then one line "code KIND EMAIL CODE" for each code it would
// e-mail (KIND "sign-in" or "key-change"). Runs until it is stopped.
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

#include "tests/standins/account-service/account_service_standin.h"

namespace {

std::optional<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

int usage() {
  std::fprintf(stderr,
               "usage: qox-account-service --cert CHAIN.pem --key KEY.pem [--port N] "
               "[--account EMAIL=KEY]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString certPath;
  QString keyPath;
  quint16 port = 0;
  QList<std::pair<std::string, std::string>> accounts;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (i + 1 >= args.size()) return usage();
    const QString value = args[++i];
    if (arg == "--cert") {
      certPath = value;
    } else if (arg == "--key") {
      keyPath = value;
    } else if (arg == "--port") {
      bool ok = false;
      port = value.toUShort(&ok);
      if (!ok) return usage();
    } else if (arg == "--account") {
      const qsizetype equals = value.indexOf('=');
      if (equals <= 0) return usage();
      accounts.append({value.left(equals).toStdString(), value.mid(equals + 1).toStdString()});
    } else {
      return usage();
    }
  }
  if (certPath.isEmpty() || keyPath.isEmpty()) return usage();
  const auto chainPem = readFile(certPath);
  const auto keyPem = readFile(keyPath);
  if (!chainPem || !keyPem) {
    std::fprintf(stderr, "qox-account-service: cannot read the certificate or the key\n");
    return 1;
  }
  const QList<QSslCertificate> chain = QSslCertificate::fromData(*chainPem, QSsl::Pem);
  QSslKey key(*keyPem, QSsl::Ec, QSsl::Pem);
  if (key.isNull()) key = QSslKey(*keyPem, QSsl::Rsa, QSsl::Pem);
  if (chain.isEmpty() || key.isNull()) {
    std::fprintf(stderr, "qox-account-service: no certificate or key in the files\n");
    return 1;
  }
  qox::testing::TestServerIdentity identity{chain.first(), key, chain.mid(1)};

  std::unique_ptr<qox::testing::AccountServiceStandIn> service;
  try {
    service = std::make_unique<qox::testing::AccountServiceStandIn>(identity, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qox-account-service: %s\n", e.what());
    return 1;
  }
  for (const auto& [email, accessKey] : accounts) service->addAccount(email, accessKey);
  service->onCode([](const std::string& kind, const std::string& email, const std::string& code) {
    std::printf("code %s %s %s\n", kind.c_str(), email.c_str(), code.c_str());
    std::fflush(stdout);
  });
  std::printf("listening %u\n", static_cast<unsigned>(service->port()));
  std::fflush(stdout);
  return app.exec();
}
