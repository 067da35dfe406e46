#pragma once

#include <gtest/gtest.h>

#include <QUrl>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manifest/manifest_urls.h"
#include "core/runtime/time_format.h"
#include "core/subscription/subscription_provider.h"
#include "core/subscription/subscription_store_exception.h"
#include "tests/core/catalog/test_catalog_key.h"
#include "tests/core/subscription/fake_manifest_client.h"
#include "tests/core/subscription/memory_subscription_store.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"

namespace qox::core {

using Json = nlohmann::ordered_json;

inline void PrintTo(SubscriptionPhase phase, std::ostream* out) {
  *out << subscriptionPhaseName(phase);
}
inline void PrintTo(const SubscriptionRecord& record, std::ostream* out) {
  Json json = record.toJson();
  if (json.contains("raw"))
    json["raw"] = std::to_string(json["raw"].get<std::string>().size()) + " chars";
  *out << json.dump();
}
inline void PrintTo(const CatalogVersion& version, std::ostream* out) {
  *out << version.catalogId << "/" << version.securityEpoch << "/" << version.catalogSequence;
}

namespace testing {

using Json = nlohmann::ordered_json;

inline constexpr const char* kAccessKey = "AbCdEf_Gh-12345678";

// The manifest URL of the test key under one of the built-in bases.
inline QUrl keyUrl(int base = 0, const char* key = kAccessKey) {
  return QUrl(manifestBases()[base].toString() + key);
}

// The manifest URL of the test key under another base (a mirror from the catalog's sources).
inline QUrl underBase(const std::string& base, const char* key = kAccessKey) {
  return QUrl(QString::fromStdString(base) + key);
}

// The text of the scripted transport failure for a URL.
inline std::string transportText(const QUrl& url) {
  return std::get<ManifestFailure>(FakeManifestClient::transportFailure(url)).text();
}

// A store failure of one operation, as the secure store reports it.
inline std::exception_ptr storeError(const char* operation) {
  return std::make_exception_ptr(SubscriptionStoreException(operation, "EIO"));
}

// How a test catalog differs from the standard one.
struct CatalogShape {
  std::int64_t sequence = 41;
  std::string catalogId = "qox-main";
  std::int64_t epoch = 2;
  std::vector<std::string> sources = {};
  bool signedRefusals = false;
  bool signedNotFound = false;
  std::string singboxVersion = "1.13.2";
  bool validProfile = true;
  std::string location = "nl-ams";
  // Issue time relative to the test clock's start.
  Duration issuedBefore = std::chrono::hours(1);
};

// A task started now whose end the test checks later.
template <typename T>
struct Started {
  std::shared_ptr<::qox::testing::detail::TaskOutcome<T>> outcome;
  QCoro::Task<> runner;

  bool done() const { return outcome->done; }
  // The result; rethrows what the task threw.
  T get() {
    if (!outcome->done) throw std::logic_error("the task has not finished");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
  }
};

template <typename T>
Started<T> start(QCoro::Task<T> task) {
  auto outcome = std::make_shared<::qox::testing::detail::TaskOutcome<T>>();
  auto runner = ::qox::testing::detail::capture<T>(std::move(task), outcome);
  return {outcome, std::move(runner)};
}

// A provider over a fake manifest client and a store in memory, on virtual time. The catalog
// server is scripted per URL; signed catalogs are real envelopes under a key made for the test.
class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    listening = provider->snapshots().listen(
        [this](const SubscriptionSnapshotRef& snapshot) { delivered.push_back(snapshot); });
  }

  void TearDown() override {
    client.releaseAll();
    scheduler.advance(std::chrono::minutes(1));
  }

  Json catalog(const CatalogShape& shape = {}) const {
    Json document = sampleCatalog();
    document["locations"][0]["id"] = shape.location;
    document["profile"]["singboxVersion"] = shape.singboxVersion;
    document["profile"]["singbox"] =
        shape.validProfile ? Json::parse(R"({"outbounds":[{"type":"vless","tag":"nl-ams-1",
                "server":"203.0.113.5","tls":{"enabled":true}}],"route":{"final":"nl-ams-1"}})")
                           : Json::parse(R"({"outbounds":[]})");
    document["signedRefusals"] = shape.signedRefusals;
    document["signedNotFound"] = shape.signedNotFound;
    document["sources"] = shape.sources;
    return document;
  }

  WallTime issuedAt(const CatalogShape& shape = {}) const {
    return ::qox::testing::FakeScheduler::defaultStart() - shape.issuedBefore;
  }

  // A signed catalog body; the same shape gives the same text (signatures are randomised).
  std::string body(const CatalogShape& shape = {}) const {
    Json claims = sampleClaims(catalog(shape));
    claims["catalogId"] = shape.catalogId;
    claims["securityEpoch"] = shape.epoch;
    claims["catalogSequence"] = shape.sequence;
    claims["issuedAt"] = toEpochMillis(issuedAt(shape));
    claims["expiresAt"] = toEpochMillis(issuedAt(shape) + std::chrono::hours(48));
    const std::string payload = claims.dump();
    auto [it, made] = bodies.try_emplace(payload);
    if (made) it->second = key.sign(payload);
    return it->second;
  }

  // The answer of a server that sends that catalog.
  ManifestOk ok(const CatalogShape& shape = {}) const {
    auto decoded = client.decodeCached(body(shape));
    if (!decoded) throw std::logic_error("the test catalog does not verify");
    return *decoded;
  }

  static CatalogVersion version(std::int64_t sequence, std::string id = "qox-main",
                                std::int64_t epoch = 2) {
    return CatalogVersion{std::move(id), epoch, sequence};
  }

  SubscriptionRecord active(const CatalogShape& shape = {}, const QUrl& url = keyUrl(),
                            std::int64_t revision = 1) const {
    return SubscriptionRecord(
        revision, ActiveSubscription{url, body(shape),
                                     version(shape.sequence, shape.catalogId, shape.epoch)});
  }

  // Runs posted work (snapshot deliveries, resumed steps) until none is left.
  void settle() { scheduler.runPending(); }

  template <typename T>
  T run(QCoro::Task<T> task) {
    auto started = start(std::move(task));
    settle();
    if (!started.done()) throw std::logic_error("the task is still waiting");
    return started.get();
  }

  // The location id of the shown catalog, or "" for none.
  static std::string shownLocation(const SubscriptionSnapshotRef& snapshot) {
    const auto& manifest = snapshot->manifest();
    return manifest ? manifest->locations().at(0).id : "";
  }

  SubscriptionSnapshotRef current() const { return provider->current(); }

  ::qox::testing::FakeScheduler scheduler;
  TestCatalogKey key{"test-catalog-key"};
  FakeManifestClient client{scheduler, CatalogTrustStore({key.trusted()})};
  MemorySubscriptionStore store;
  std::unique_ptr<SubscriptionProvider> provider =
      std::make_unique<SubscriptionProvider>(client, store, scheduler);
  std::vector<SubscriptionSnapshotRef> delivered;
  Subscription listening;
  mutable std::map<std::string, std::string> bodies;
};

}  // namespace testing
}  // namespace qox::core
