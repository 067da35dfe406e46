/*
 * Makes certificate authorities and server identities in memory with OpenSSL and hands them out as
 * Qt types. Each certificate takes one path: generate a key, fill an unsigned X509, add its
 * extensions, sign it, then pass it through PEM into a QSslCertificate. An issuer's certificate
 * travels the other way, from Qt back to X509, while its private key stays an EVP_PKEY behind a
 * shared pointer that copies of the authority share. Extensions have to be in place before
 * signing, because the signature covers them. A checked step that fails ends in a
 * std::runtime_error.
 */
#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>
#include <string>

namespace qox::testing {

namespace {

// A network access manager's worker thread can still be ending when a test program exits.
// OpenSSL's own exit handler would drop its per-thread key first, so that thread's error queue
// would never be freed and the leak checker would report it. Test programs skip that handler.
[[maybe_unused]] const bool kOpenSslWithoutExitCleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The exception carries only the given text, not OpenSSL's error queue. Unwinding runs the
// deleters of the holders below.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

// These deleters let unique_ptr own OpenSSL's C objects, so a throw from check() half way through
// a certificate still frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

Pkey generateKey(TestKeyType type) {
  EVP_PKEY* key = type == TestKeyType::Ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
  check(key != nullptr, "key generation failed");
  return Pkey(key);
}

QByteArray bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer. QByteArray copies the bytes, so the text outlives
  // the BIO that the caller frees on return.
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate failed");
  return bioText(bio.get());
}

QByteArray privateKeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted, which is why QSslKey can read it later without a
  // passphrase.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a private key failed");
  return bioText(bio.get());
}

Cert readCertificate(const QSslCertificate& certificate) {
  const QByteArray pem = certificate.toPem();
  // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged until
  // the certificate is parsed.
  Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  check(cert != nullptr, "reading a certificate failed");
  return Cert(cert);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives "hash" the subject's public key and "keyid" the issuer's key identifier. For
  // a root both arguments are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "building an extension failed");
  // X509_add_ext appends a copy (-1 means at the end), so ext is freed here whatever the result,
  // and before check() can throw.
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "adding an extension failed");
}

struct Subject {
  QString commonName;
  QString organization;
};

// Makes an unsigned certificate for the key, issued by the issuer (itself when null).
Cert makeCertificate(const Subject& subject, EVP_PKEY* key, X509* issuer,
                     std::chrono::seconds notBefore, std::chrono::seconds notAfter) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new failed");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
  // Clearing the top bit (0xf3 becomes 0x73) keeps the serial within 16 bytes in DER, where a set
  // top bit would need a leading zero byte to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);

  // Both limits count from one clock reading, and negative offsets lie in the past: -2 h and -1 h
  // give a certificate that expired an hour ago.
  const std::time_t now = std::time(nullptr);
  check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), now + notBefore.count()) != nullptr,
        "not before");
  check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + notAfter.count()) != nullptr,
        "not after");

  // The name belongs to the certificate, so entries added here land in it directly. Length -1
  // makes OpenSSL read up to the terminating zero, which QByteArray supplies.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const QByteArray cn = subject.commonName.toUtf8();
  const QByteArray org = subject.organization.toUtf8();
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(org.constData()), -1, -1,
                                   0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                                       -1, 0) == 1,
        "subject");
  // A root names itself as issuer, so the subject has to be filled in before this copy is taken.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // The order matters: "hash" needs the public key set above, and for a root "keyid:always" reads
  // the subject key identifier that this line has just added.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

// The key is the issuer's, or the certificate's own for a root. X509_sign returns the signature's
// size, hence the test for more than zero. Any later change to the certificate would invalidate
// the signature.
void sign(X509* cert, EVP_PKEY* key) {
  check(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed");
}

// QSslCertificate reports unreadable input only by being null, so that is checked here rather than
// showing up later as an odd handshake failure.
QSslCertificate toQt(X509* cert) {
  QSslCertificate certificate(certificatePem(cert), QSsl::Pem);
  check(!certificate.isNull(), "Qt does not read the certificate");
  return certificate;
}

}  // namespace

// The header only declares this type, which a shared_ptr allows, so users of TestPki need no
// OpenSSL headers.
struct TestPki::Keys {
  Pkey key;
};

QList<QSslCertificate> TestServerIdentity::chain() const {
  QList<QSslCertificate> all{certificate};
  all.append(intermediates);
  return all;
}

TestPki::TestPki(std::shared_ptr<const Keys> keys, QList<QSslCertificate> chainToRoot)
    : _keys(std::move(keys)), _chainToRoot(std::move(chainToRoot)) {}

TestPki TestPki::root(const QString& name, TestKeyType keyType) {
  auto keys = std::make_shared<Keys>();
  keys->key = generateKey(keyType);
  // Starting a day back puts the default leaf, valid from one hour ago, inside its issuer's
  // validity.
  Cert cert = makeCertificate({name, "QOX tests"}, keys->key.get(), nullptr,
                              -std::chrono::hours(24), std::chrono::hours(24 * 365));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(cert.get(), keys->key.get());
  return TestPki(std::move(keys), {toQt(cert.get())});
}

TestPki TestPki::intermediate(const QString& name, TestKeyType keyType) const {
  auto keys = std::make_shared<Keys>();
  keys->key = generateKey(keyType);
  Cert issuer = readCertificate(certificate());
  Cert cert = makeCertificate({name, "QOX tests"}, keys->key.get(), issuer.get(),
                              -std::chrono::hours(24), std::chrono::hours(24 * 180));
  // pathlen:0 lets this authority sign leaves, but no further authority that a verifier enforcing
  // path lengths would accept.
  addExtension(cert.get(), issuer.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(cert.get(), issuer.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The parent's key signs; the new key goes into the returned authority, which signs its own
  // leaves with it.
  sign(cert.get(), _keys->key.get());
  // The new certificate goes in front, keeping the order that certificate() and rootCertificate()
  // read: own first, root last.
  QList<QSslCertificate> chain{toQt(cert.get())};
  chain.append(_chainToRoot);
  return TestPki(std::move(keys), std::move(chain));
}

TestServerIdentity TestPki::issueServer(const TestLeafOptions& options) const {
  Pkey key = generateKey(options.key);
  Cert issuer = readCertificate(certificate());
  const QString commonName = !options.dnsNames.isEmpty()      ? options.dnsNames.first()
                             : !options.ipAddresses.isEmpty() ? options.ipAddresses.first()
                                                              : QStringLiteral("server");
  Cert cert = makeCertificate({commonName, "QOX tests"}, key.get(), issuer.get(), options.notBefore,
                              options.notAfter);
  addExtension(cert.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  // RSA leaves also get keyEncipherment, which key exchange by RSA encryption needs; an EC key
  // only signs.
  addExtension(cert.get(), issuer.get(), NID_key_usage,
               options.key == TestKeyType::Rsa ? "critical,digitalSignature,keyEncipherment"
                                               : "critical,digitalSignature");
  addExtension(cert.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
  QStringList names;
  for (const QString& dns : options.dnsNames) names.append("DNS:" + dns);
  for (const QString& ip : options.ipAddresses) names.append("IP:" + ip);
  if (!names.isEmpty()) {
    addExtension(cert.get(), issuer.get(), NID_subject_alt_name,
                 names.join(',').toUtf8().constData());
  }
  sign(cert.get(), _keys->key.get());

  // The intermediates are the chain without its last entry: none when a root issues the leaf, one
  // when an intermediate made by a root does.
  TestServerIdentity identity;
  identity.certificate = toQt(cert.get());
  identity.privateKey =
      QSslKey(privateKeyPem(key.get()), options.key == TestKeyType::Ec ? QSsl::Ec : QSsl::Rsa);
  check(!identity.privateKey.isNull(), "Qt does not read the private key");
  // Everything between the leaf and the root.
  identity.intermediates = _chainToRoot.first(_chainToRoot.size() - 1);
  return identity;
}

// The chain is never empty, as both factories put at least one certificate in it. The reference is
// valid only as long as this object.
const QSslCertificate& TestPki::certificate() const { return _chainToRoot.first(); }

QByteArray TestPki::certificatePem() const { return certificate().toPem(); }

const QSslCertificate& TestPki::rootCertificate() const { return _chainToRoot.last(); }

}  // namespace qox::testing
