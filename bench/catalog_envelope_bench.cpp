// verifyCatalogEnvelope on the largest signed catalog the catalog profile admits (the strict
// decode of the compact text and its payload, and the ES256 check), beside its floor measured
// in the same run: one plain nlohmann::json parse of the same payload. The goal is to stay
// within 2x of the floor; the ratio is printed after the runs. The ES256 check through OpenSSL
// directly is measured too, to show its share.
//
// A 256 KB catalog cannot pass verification (the profile caps the decoded payload at 131072
// bytes and the compact text at 196608 characters), so the catalog here is the largest that
// fits: a payload of just under 128 KiB, about 171 KiB as a compact JWS.
#include <benchmark/benchmark.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/ratio_report.h"
#include "common/base64url.h"
#include "core/catalog/catalog_limits.h"
#include "core/catalog/verified_catalog.h"
#include "tools/qox-sign/p256_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace {

using Json = nlohmann::ordered_json;
using qox::core::catalogLimits;

// A catalog with as many locations and outbounds as fit under the payload limit.
std::string largestPayload() {
  Json catalog = {
      {"schema", 3},
      {"subscription",
       {{"name", "Personal"},
        {"status", "active"},
        {"up", 1},
        {"down", 2},
        {"total", 3},
        {"expiresAt", 0},
        {"resetAt", 0}}},
      {"locations", Json::array()},
      {"profile", {{"singboxVersion", "1.13.2"}, {"singbox", {{"outbounds", Json::array()}}}}},
      {"links", Json::array()},
      {"speedTest", {{"url", "https://speed.qox.test/file"}, {"maxBytes", 10485760}}},
      {"app", {{"minVersion", "1.3.0"}, {"updateUrl", "https://qox.test/download"}}},
  };
  Json claims = {{"issuer", "qox"},
                 {"trustDomain", "bench.qox.test"},
                 {"catalogId", "qox-main"},
                 {"securityEpoch", 1},
                 {"catalogSequence", 1},
                 {"issuedAt", 1797000000000},
                 {"expiresAt", 1797086400000},
                 {"catalog", catalog}};
  std::string last;
  for (int i = 0;; ++i) {
    const std::string tag = "exit-" + std::to_string(i);
    auto& c = claims["catalog"];
    c["locations"].push_back({{"id", "loc-" + std::to_string(i)},
                              {"name", "Location " + std::to_string(i)},
                              {"countryCode", "NL"},
                              {"outboundTags", {tag}},
                              {"city", "City \u00e9 " + std::to_string(i)}});
    c["profile"]["singbox"]["outbounds"].push_back(
        {{"type", "vless"},
         {"tag", tag},
         {"server", "203.0.113." + std::to_string(i % 250)},
         {"server_port", 443},
         {"uuid", "6b1f2e2a-8c1e-4d3b-9f8a-" + std::to_string(100000000000 + i)},
         {"tls", {{"enabled", true}, {"server_name", "edge.qox.test"}}}});
    std::string text = claims.dump();
    if (text.size() > catalogLimits.maxPayloadBytes) return last;
    last = std::move(text);
  }
}

struct Fixture {
  Fixture()
      : key(qox::tools::P256KeyPair::generate()),
        payload(largestPayload()),
        compact(qox::tools::signStatement(payload, qox::tools::kCatalogType, "bench", key)),
        store({qox::core::TrustedCatalogKey::p256("bench", "qox", "bench.qox.test",
                                                  qox::common::base64UrlEncode(key.x()),
                                                  qox::common::base64UrlEncode(key.y()))}) {
    const auto dot = compact.rfind('.');
    signingInput = compact.substr(0, dot);
    const auto raw = *qox::common::base64UrlDecode(compact.substr(dot + 1));
    // The floor's verifier: the key loaded once, the signature in DER once, outside the loop.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr),
                   BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    der.assign(out, out + length);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    const std::string pem = key.privatePem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    publicKey.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  }

  qox::tools::P256KeyPair key;
  std::string payload;
  std::string compact;
  qox::core::CatalogTrustStore store;
  std::string signingInput;
  std::vector<unsigned char> der;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey{nullptr, &EVP_PKEY_free};
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_VerifyCatalogEnvelope(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto verified = qox::core::verifyCatalogEnvelope(f.compact, f.store);
    benchmark::DoNotOptimize(verified);
  }
  state.counters["payload_bytes"] = static_cast<double>(f.payload.size());
  state.counters["compact_chars"] = static_cast<double>(f.compact.size());
}
BENCHMARK(BM_VerifyCatalogEnvelope)->Unit(benchmark::kMicrosecond);

void BM_FloorPlainParse(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto json = nlohmann::json::parse(f.payload);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_FloorPlainParse)->Unit(benchmark::kMicrosecond);

void BM_Es256Alone(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, f.publicKey.get());
    const int ok = EVP_DigestVerify(ctx, f.der.data(), f.der.size(),
                                    reinterpret_cast<const unsigned char*>(f.signingInput.data()),
                                    f.signingInput.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) throw std::runtime_error("the signature did not verify");
  }
}
BENCHMARK(BM_Es256Alone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qox::bench::runWithRatios(
      argc, argv,
      {{"decode and verify / plain parse", "BM_VerifyCatalogEnvelope", "BM_FloorPlainParse", 2.0,
        "", true},
       {"ES256 alone / plain parse", "BM_Es256Alone", "BM_FloorPlainParse", 0, "", true}});
  return 0;
}
