/*
 * Compares the root certificates the app trusts with a fixed table and with the comment lines that
 * describe them. A small reader splits the PEM text into entries, each holding a certificate and
 * the two lines above it. One test runs this on the bundle in the source tree and checks names,
 * keys, expiry and order; the other runs it on the embedded bundle, which may be a different one,
 * and so checks only that it agrees with itself.
 */
#include "core/network/root_bundle.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSslKey>
#include <QStringList>

#include "tests/support/qt_printers.h"

#include <vector>
#include "tests/support/build_paths.h"

namespace qox::core {
namespace {

// Kept as text in the forms the tests produce: the key as keyText() writes it, and the expiry in
// UTC.
struct ExpectedRoot {
  const char* commonName;
  const char* organization;
  const char* key;
  const char* validUntil;
};

// The roots the app trusts, in the bundle's order.
const std::vector<ExpectedRoot> kRoots = {
    {"ISRG Root X1", "Internet Security Research Group", "RSA 4096", "2035-06-04 11:04:38"},
    {"ISRG Root X2", "Internet Security Research Group", "EC P-384", "2040-09-17 16:00:00"},
    {"Root YE", "ISRG", "EC P-384", "2045-09-02 23:59:59"},
    {"Root YR", "ISRG", "RSA 4096", "2045-09-02 23:59:59"},
    {"GTS Root R1", "Google Trust Services LLC", "RSA 4096", "2036-06-22 00:00:00"},
    {"GTS Root R4", "Google Trust Services LLC", "EC P-384", "2036-06-22 00:00:00"},
    {"USERTrust RSA Certification Authority", "The USERTRUST Network", "RSA 4096",
     "2038-01-18 23:59:59"},
    {"USERTrust ECC Certification Authority", "The USERTRUST Network", "EC P-384",
     "2038-01-18 23:59:59"},
    {"Sectigo Public Server Authentication Root R46", "Sectigo Limited", "RSA 4096",
     "2046-03-21 23:59:59"},
    {"Sectigo Public Server Authentication Root E46", "Sectigo Limited", "EC P-384",
     "2046-03-21 23:59:59"},
};

struct BundleEntry {
  QString nameLine;
  QString validityLine;
  QSslCertificate certificate;
};

// Splits the bundle text into its certificates, each with the two comment lines before it.
std::vector<BundleEntry> readBundle(const QByteArray& pem) {
  std::vector<BundleEntry> entries;
  const QStringList lines = QString::fromUtf8(pem).split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i] != QLatin1String("-----BEGIN CERTIFICATE-----")) continue;
    BundleEntry entry;
    // A certificate in the first two lines has no room for both comments; its comment fields stay
    // empty and match neither pattern.
    if (i >= 2) {
      entry.nameLine = lines[i - 2];
      entry.validityLine = lines[i - 1];
    }
    QStringList block;
    // Moves the outer loop's index, so the search goes on after the END line. Without an END line,
    // the rest of the text goes into this block and the outer loop ends.
    for (; i < lines.size(); ++i) {
      block.append(lines[i]);
      if (lines[i] == QLatin1String("-----END CERTIFICATE-----")) break;
    }
    entry.certificate = QSslCertificate(block.join('\n').toLatin1(), QSsl::Pem);
    entries.push_back(entry);
  }
  return entries;
}

// The bundle committed with the sources, which the default build embeds.
QByteArray committedBundle() {
  QFile file(QString::fromUtf8(::qox::testing::inSource("/resources/roots.pem")));
  // A file that cannot be opened gives an empty bundle, which then fails the test's check on the
  // number of entries.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Captures the common name, organization, family, key and an optional role. The role keeps its
// leading comma and space, as in ", spare CA", and is empty when absent.
const QRegularExpression kNameLine(
    QStringLiteral("^# (.+) \\((.+)\\), family (\\w+), (RSA \\d+|EC P-\\d+)(, .+)?$"));
// Captures the expiry time and the SHA-256 fingerprint, which must be 64 lower-case hex digits,
// the form toHex() gives.
const QRegularExpression kValidityLine(
    QStringLiteral("^# valid until (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC, "
                   "sha256 ([0-9a-f]{64})$"));

// For an elliptic curve key the length is the curve's size in bits, so 384 gives "EC P-384", the
// same text as in the table and the comment lines.
QString keyText(const QSslCertificate& certificate) {
  const QSslKey key = certificate.publicKey();
  if (key.algorithm() == QSsl::Rsa) return QStringLiteral("RSA %1").arg(key.length());
  if (key.algorithm() == QSsl::Ec) return QStringLiteral("EC P-%1").arg(key.length());
  return QStringLiteral("unknown");
}

TEST(RootBundleTest, HoldsTheTenRootsInOrderEachDescribedByItsCommentLines) {
  const auto entries = readBundle(committedBundle());
  // The loop indexes the table by entry number, so unequal sizes must stop the test here.
  ASSERT_EQ(entries.size(), kRoots.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(kRoots[i].commonName);
    const auto& entry = entries[i];
    const auto& cert = entry.certificate;
    ASSERT_FALSE(cert.isNull());
    EXPECT_TRUE(cert.isSelfSigned());
    EXPECT_EQ(cert.subjectInfo(QSslCertificate::CommonName).join(""), kRoots[i].commonName);
    EXPECT_EQ(cert.subjectInfo(QSslCertificate::Organization).join(""), kRoots[i].organization);
    EXPECT_EQ(keyText(cert), kRoots[i].key);
    // Converted to UTC so that the text does not depend on the machine's time zone.
    const QString expiry = cert.expiryDate().toUTC().toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(expiry, kRoots[i].validUntil);

    const auto name = kNameLine.match(entry.nameLine);
    ASSERT_TRUE(name.hasMatch()) << entry.nameLine.toStdString();
    EXPECT_EQ(name.captured(1), kRoots[i].commonName);
    EXPECT_EQ(name.captured(2), kRoots[i].organization);
    EXPECT_EQ(name.captured(4), kRoots[i].key);
    const QString role = name.captured(5);
    // Roles go by position: index 2 (Root YE) is the issuer in use, those from index 4 (GTS Root
    // R1) on are spares, and 0, 1 and 3 carry none. Reordering the table means changing these
    // numbers too.
    if (i == 2) {
      EXPECT_EQ(role, ", issues the service hosts' certificates at present");
    } else if (i >= 4) {
      EXPECT_EQ(role, ", spare CA");
    } else {
      EXPECT_EQ(role, "");
    }

    const auto validity = kValidityLine.match(entry.validityLine);
    ASSERT_TRUE(validity.hasMatch()) << entry.validityLine.toStdString();
    EXPECT_EQ(validity.captured(1), expiry);
    EXPECT_EQ(validity.captured(2),
              QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex()));
  }
}

// Whatever bundle the build embedded (QOX_ROOT_BUNDLE), Qt reads every certificate in it past
// the comment lines, and a certificate whose comment gives a fingerprint has that fingerprint.
TEST(RootBundleTest, TheEmbeddedBundleReadsWholeAndMatchesItsComments) {
  const auto entries = readBundle(builtInRootBundlePem());
  // Two empty lists would agree with each other, so an empty bundle has to fail here.
  ASSERT_FALSE(entries.empty());
  const auto certificates = builtInRootCertificates();
  ASSERT_EQ(certificates.size(), static_cast<qsizetype>(entries.size()));
  for (qsizetype i = 0; i < certificates.size(); ++i) {
    const auto& entry = entries[static_cast<std::size_t>(i)];
    // Compares two separate readings of the same text, the splitter above and
    // builtInRootCertificates(), so a certificate lost or moved by either shows up.
    EXPECT_EQ(certificates[i], entry.certificate);
    const auto validity = kValidityLine.match(entry.validityLine);
    // A bundle chosen for the build need not carry such a comment; only entries that state a
    // fingerprint are held to it.
    if (!validity.hasMatch()) continue;
    const QByteArray digest = certificates[i].digest(QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(validity.captured(2), QString::fromLatin1(digest));
  }
}

}  // namespace
}  // namespace qox::core
