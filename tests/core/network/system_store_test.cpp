// The pinned client against the operating system's own trust store. This program runs in a
// private mount namespace in which the system certificate folder holds only a root generated
// here, so the system trusts a server this test runs; the pinned client must still refuse it
// unless its own bundle holds that root. It has its own entry: the namespace must be entered
// while the process has a single thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/network/pinned_http_client.h"
#include "tests/support/event_loop.h"
#include "tests/support/own_namespaces.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_pki.h"

namespace {

constexpr const char* kSystemCertificates = "/etc/ssl/certs";

// Why the private namespace could not be had; empty once it is in place.
std::string namespaceProblem;

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string enterPrivateMountNamespace() {
  if (std::string problem = qox::testing::enterOwnNamespaces(CLONE_NEWNS); !problem.empty()) {
    return problem;
  }
  // Nothing mounted here may reach the machine's own mount table.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("making the mounts private");
  }
  return {};
}

// The OpenSSL subject-hash file name under which a certificate folder lists the certificate.
std::string hashedName(const QByteArray& pem) {
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return {};
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

}  // namespace

namespace qox::core {
namespace {

using testing::runUntil;
using testing::TempDir;
using testing::TestHttpAnswer;
using testing::TestHttpsServer;
using testing::TestPki;

struct Store {
  TestPki systemRoot = TestPki::root("QOX System-Trusted Test Root");
  TestPki unrelated = TestPki::root("QOX Unrelated Root");
  TempDir folder;
};

class SystemStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!namespaceProblem.empty()) return;
    store = new Store;
    const QByteArray pem = store->systemRoot.certificatePem();
    // Looked up by subject hash during a handshake; listed by extension.
    store->folder.write(hashedName(pem), pem.toStdString());
    store->folder.write("qox-test-root.pem", pem.toStdString());
    if (::mount(store->folder.path().c_str(), kSystemCertificates, nullptr, MS_BIND, nullptr) !=
        0) {
      namespaceProblem = failed("mounting the test store on the system certificate folder");
    }
  }
  static void TearDownTestSuite() {
    delete store;
    store = nullptr;
  }
  void SetUp() override {
    if (!namespaceProblem.empty()) GTEST_SKIP() << "no private system store: " << namespaceProblem;
  }
  static Store* store;
};
Store* SystemStoreTest::store = nullptr;

QNetworkReply::NetworkError errorOf(QNetworkReply* reply) {
  EXPECT_TRUE(runUntil([reply] { return reply->isFinished(); }));
  reply->deleteLater();
  return reply->error();
}

TEST_F(SystemStoreTest, ARootTheSystemTrustsIsRefusedUnlessTheBundleHoldsIt) {
  ASSERT_TRUE(QSslConfiguration::systemCaCertificates().contains(store->systemRoot.certificate()));
  TestHttpsServer server(store->systemRoot.issueServer());
  server.setAnswer("/ping", TestHttpAnswer::ok("pong"));
  const QUrl url = server.url("/ping");

  // The system trusts the server: a client with Qt's default trust gets through.
  QNetworkAccessManager defaultTrust;
  ASSERT_EQ(errorOf(defaultTrust.get(QNetworkRequest(url))), QNetworkReply::NoError);

  struct Case {
    const char* what;
    std::optional<QList<QSslCertificate>> roots;  // none: the built-in bundle
    QNetworkReply::NetworkError expected;
  };
  const std::vector<Case> cases = {
      {"built-in bundle", std::nullopt, QNetworkReply::SslHandshakeFailedError},
      {"a bundle of another root", QList{store->unrelated.certificate()},
       QNetworkReply::SslHandshakeFailedError},
      {"an empty bundle", QList<QSslCertificate>{}, QNetworkReply::SslHandshakeFailedError},
      {"a bundle holding the root", QList{store->systemRoot.certificate()}, QNetworkReply::NoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = c.roots ? httpClientTrustingOnly(*c.roots) : httpClientTrustingOnly();
    EXPECT_EQ(errorOf(client->get(url)), c.expected);
  }
  EXPECT_EQ(server.requestCount(), 2);
}

}  // namespace
}  // namespace qox::core

int main(int argc, char** argv) {
  namespaceProblem = enterPrivateMountNamespace();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
