// The qox-sign command end to end: keys it makes and material it signs verify in the client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/base64url.h"
#include "common/ed25519.h"
#include "common/sha256.h"
#include "core/catalog/app_manifest.h"
#include "core/catalog/signed_refusal.h"
#include "core/catalog/verified_catalog.h"
#include "core/runtime/time_format.h"
#include "tests/core/catalog/test_catalog_key.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

// The exit status is -1 when the command could not be started or did not exit normally.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the built tool through the shell and collects its standard output, while error output is
// discarded. The arguments reach the shell as they are, so paths must go through quoted first.
// Trailing newlines are dropped, which lets a caller check the exact length of a printed key.
ToolRun qoxSign(const std::string& arguments) {
  const std::string command =
      std::string("'") + ::qox::testing::inBuild(QOX_SIGN_PATH) + "' " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single quotes keep spaces and other shell characters literal, which holds for paths without a
// single quote of their own.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class QoxSignTest : public qox::testing::TempDirTest {};

TEST_F(QoxSignTest, SignsACatalogAndARefusalTheClientVerifies) {
  const auto keyFile = temp.path() / "catalog.pem";
  const ToolRun keygen = qoxSign("keygen p256 qox-catalog-dev " + quoted(keyFile));
  ASSERT_EQ(keygen.status, 0);
  const Json jwk = Json::parse(keygen.out);
  EXPECT_EQ(jwk["kty"], "EC");
  EXPECT_EQ(jwk["crv"], "P-256");
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  // The private key file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The store is built from the public key that keygen printed, so a successful check also proves
  // that the printed key belongs to the key file. Issuer and trust domain have to match those in
  // the signed claims.
  const CatalogTrustStore store({TrustedCatalogKey::p256(
      "qox-catalog-dev", testing::kTestIssuer, testing::kTestTrustDomain, jwk["x"], jwk["y"])});

  const auto payload = temp.write("claims.json", testing::sampleClaims().dump(2));
  const ToolRun catalog =
      qoxSign("catalog " + quoted(keyFile) + " qox-catalog-dev " + quoted(payload));
  ASSERT_EQ(catalog.status, 0);
  const auto verified = verifyCatalogEnvelope(catalog.out, store);
  const auto manifest = AppManifest::fromJson(verified.claims().catalog(), true);
  EXPECT_EQ(manifest.locations().size(), 2u);

  // The refusal names its subscription by the SHA-256 of key-1, the same key that is handed to
  // signedNotFoundAt below. It is valid for 600000 milliseconds, or ten minutes, and is checked at
  // its very first instant.
  const Json refusal = {
      {"issuer", testing::kTestIssuer},      {"trustDomain", testing::kTestTrustDomain},
      {"purpose", "subscription-not-found"}, {"subIdHash", common::sha256Hex("key-1")},
      {"issuedAt", 1797000000000},           {"expiresAt", 1797000600000}};
  const ToolRun signedRefusal = qoxSign("refusal " + quoted(keyFile) + " qox-catalog-dev " +
                                        quoted(temp.write("refusal.json", refusal.dump())));
  ASSERT_EQ(signedRefusal.status, 0);
  EXPECT_EQ(signedNotFoundAt(signedRefusal.out, store, "key-1", fromEpochMillis(1797000000000)),
            fromEpochMillis(1797000000000));
}

TEST_F(QoxSignTest, SignsAReleaseDocumentWithEd25519) {
  const auto keyFile = temp.path() / "release.pem";
  const ToolRun keygen = qoxSign("keygen ed25519 " + quoted(keyFile));
  ASSERT_EQ(keygen.status, 0);
  // A 32-byte key takes 43 characters in base64url without padding. The length also matters later,
  // where 32 bytes are read from the decoded key.
  ASSERT_EQ(keygen.out.size(), 43u);
  const auto publicKey = common::base64UrlDecode(keygen.out);

  const std::string payload = R"({"schema":1,"platforms":{}})";
  const ToolRun release = qoxSign("release " + quoted(keyFile) + " guf-ywwnzs-6378-91 " +
                                  quoted(temp.write("release.json", payload)));
  ASSERT_EQ(release.status, 0);
  const Json document = Json::parse(release.out);
  EXPECT_EQ(document["kid"], "guf-ywwnzs-6378-91");
  const auto signedPayload = common::base64UrlDecode(document["payload"].get<std::string>());
  const auto signature = common::base64UrlDecode(document["sig"].get<std::string>());
  // All three decodings must have succeeded before they are dereferenced below.
  ASSERT_TRUE(publicKey && signedPayload && signature);
  // The payload must come back byte for byte, and the signature is checked over these decoded
  // bytes, not over their base64url text.
  EXPECT_EQ(common::toString(*signedPayload), payload);
  // The fixed-size span below reads 64 bytes, so the length has to be settled first.
  ASSERT_EQ(signature->size(), 64u);
  EXPECT_TRUE(common::ed25519Verify(std::span<const std::uint8_t, 32>(publicKey->data(), 32),
                                    *signedPayload,
                                    std::span<const std::uint8_t, 64>(signature->data(), 64)));
}

// Exit status 1 stands for work the tool refuses, and 2 for a command it does not know.
TEST_F(QoxSignTest, NeverReplacesAKeyFileAndSignsOnlyJsonObjects) {
  const auto keyFile = temp.write("existing.pem", "keep me");
  EXPECT_EQ(qoxSign("keygen p256 k " + quoted(keyFile)).status, 1);
  // The status alone would not show whether the file had been overwritten before the failure.
  EXPECT_EQ(temp.read("existing.pem"), "keep me");

  // A working key is made first, so the refusals that follow come from the list payload and from
  // the key's type, not from an unreadable key file.
  const auto fresh = temp.path() / "fresh.pem";
  ASSERT_EQ(qoxSign("keygen p256 k " + quoted(fresh)).status, 0);
  EXPECT_EQ(
      qoxSign("catalog " + quoted(fresh) + " k " + quoted(temp.write("list.json", "[1]"))).status,
      1);
  EXPECT_EQ(qoxSign("release " + quoted(fresh) + " k " + quoted(temp.write("o.json", "{}"))).status,
            1)
      << "a P-256 key signed a release document";
  EXPECT_EQ(qoxSign("frobnicate").status, 2);
}

}  // namespace
}  // namespace qox::core
