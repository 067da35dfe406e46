/*
 * Builds and rebuilds the container under test around parts that outlive it, and scripts the
 * catalog server and account service it talks to. The constructor, useApi, fresh and restart all
 * go through _build; the stores, journal and engine pass from one container to the next, which is
 * how saved state survives a restart. Operations make progress as helpers run or advance the
 * virtual scheduler, so a helper typically launches one, advances and then looks at the state.
 * Helpers that must reach a certain state throw when they do not, which keeps a broken setup apart
 * from a failed check.
 */
#include "tests/app/account/account_fixture.h"

#include <stdexcept>

#include "app/account/ios_account_api.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "core/manifest/manifest_urls.h"
#include "core/runtime/time_format.h"

namespace qox::app {

// GoogleTest finds this overload through the argument's namespace, so it has to stay in qox::app.
// Only what is set is printed; a state with nothing set gives "{ }".
void PrintTo(const IosAccountState& state, std::ostream* os) {
  *os << "{";
  if (state.restoring) *os << " restoring";
  if (state.busy) *os << " busy";
  if (state.deleted) *os << " deleted";
  if (state.deletionPending) *os << " deletionPending";
  if (state.rotationPending) *os << " rotationPending";
  if (state.access) *os << " access " << state.access->toJson().dump();
  if (state.error) *os << " error " << *state.error;
  if (state.notice) *os << " notice " << *state.notice;
  *os << " }";
}

}  // namespace qox::app

namespace qox::app::testing {

AccountFixture::AccountFixture() { _build(api); }

AccountFixture::~AccountFixture() {
  // Let every operation still under way end before the container goes.
  scheduler.advance(std::chrono::minutes(10));
  settle();
  // Being in the destructor, this check runs for every test on the fixture, after the last
  // operations have had time to write. It looks for kToken only, not for other tokens a test may
  // pass.
  for (const auto& entry : journal->entries()) {
    const std::string line = entry.msg.toStdString();
    EXPECT_EQ(line.find(kToken), std::string::npos) << "a token reached the journal: " << line;
  }
  _listening = {};
  container.reset();
  settle();
}

void AccountFixture::useApi(std::shared_ptr<IosAccountApi> client) { _build(std::move(client)); }

// The session is erased before the rebuild, because the new controller restores from it. The
// stored subscription and replies already scripted are left as they are.
void AccountFixture::fresh() {
  accountData->session.reset();
  _build(api);
}

void AccountFixture::restart(std::shared_ptr<IosAccountApi> client) {
  // Without a client the fixture's own scripted one is used again; true keeps the states published
  // during the restore, which the other rebuilds discard.
  _build(client ? std::move(client) : api, true);
}

void AccountFixture::saveSession(const Json& session) { accountData->session = session.dump(); }

Json AccountFixture::sessionJson(const char* key, const char* token) {
  return Json{{"token", token},
              {"access", accessJson(key)},
              {"receipt", nullptr},
              {"rotationId", nullptr},
              {"rotationUrl", nullptr}};
}

// The old listener and container go before the new container is made, so two controllers do not
// share the stores at once. Parts are handed over through overrides; anything not overridden is
// the container's own.
void AccountFixture::_build(std::shared_ptr<IosAccountApi> client, bool keepPublished) {
  _listening = {};
  container.reset();
  published.clear();
  Overrides overrides;
  overrides.subscriptionStore = store;
  overrides.accountDataStore = accountData;
  overrides.subscriptionService = provider;
  overrides.prefsStore = prefsStore;
  core::UserPrefs::Changes consented;
  consented.dataConsent = true;
  consented.ruDirect = false;
  overrides.initialUserPrefs = core::UserPrefs::defaults().copyWith(consented);
  overrides.networkMonitor = monitor;
  overrides.clashApiSecret = "Zq8mW2xR7tLp4KvN9sHd3JfB6yGc1QeA";
  overrides.eventJournal = journal;
  // Each container gets the same engine, so a test can follow it through the engine member across
  // a restart.
  overrides.tunnelEngine = [this] { return engine; };
  // This and the next two overrides finish at once with fixed answers, so no network lookup or
  // wait enters a test.
  overrides.nat64Discovery = []() -> QCoro::Task<std::optional<core::Nat64Prefix>> {
    co_return std::nullopt;
  };
  overrides.catalogAddresses = []() -> QCoro::Task<QStringList> {
    co_return QStringList{"198.51.100.7/32"};
  };
  overrides.autoSettle = []() -> QCoro::Task<> { co_return; };
  overrides.iosAccountApi = std::move(client);
  // Applied last, so that a test's own entries win over those set above.
  if (moreOverrides) moreOverrides(overrides);
  container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
  // Attached before settle runs the first restore, so the states that restore publishes are
  // recorded too.
  _listening =
      account().state().listen([this](const IosAccountState& next) { published.push_back(next); });
  // The first restore runs once the current step has returned.
  settle();
  // Drops the restore's states, so a test sees only what its own actions publish.
  if (!keepPublished) published.clear();
}

// The key is appended as plain text, so the base must already end with its separator. The index is
// not checked against the list of bases.
QUrl AccountFixture::urlOf(const char* key, int base) {
  return QUrl(core::manifestBases()[base].toString() + key);
}

// Builds and signs the document on the first call and reuses the signed text in _body, but decodes
// it each time, so every result has passed the client's verification. The tag "nl-1" must agree in
// the location, the selector and the vless outbound.
core::ManifestOk AccountFixture::catalog() const {
  if (!_body) {
    Json document = core::testing::sampleCatalog();
    document["locations"] = Json::parse(R"([
      {"id": "nl", "name": "Amsterdam", "countryCode": "NL", "outboundTags": ["nl-1"]}
    ])");
    document["profile"]["singbox"] = {
        {"outbounds", Json::array({{{"type", "selector"}, {"tag", "qox"}, {"outbounds", {"nl-1"}}},
                                   vless("nl-1", "203.0.113.5")})},
        {"route", {{"final", "qox"}}}};
    document["signedRefusals"] = false;
    document["signedNotFound"] = false;
    document["sources"] = Json::array();
    Json claims = core::testing::sampleClaims(document);
    // Issued one hour before the fake clock's start and expiring 48 hours after that, the catalog
    // has 47 hours of virtual time left when a test begins.
    const auto issued = qox::testing::FakeScheduler::defaultStart() - std::chrono::hours(1);
    claims["issuedAt"] = core::toEpochMillis(issued);
    claims["expiresAt"] = core::toEpochMillis(issued + std::chrono::hours(48));
    _body = catalogKey.sign(claims.dump());
  }
  auto decoded = client.decodeCached(*_body);
  if (!decoded) throw std::logic_error("the test catalog does not verify");
  return *decoded;
}

// Both bases get the same answer, so a fetch succeeds whichever of the two it tries.
void AccountFixture::serveCatalog(const char* key) {
  client.answer(urlOf(key, 0), catalog());
  client.answer(urlOf(key, 1), catalog());
}

// Imports through the real provider and judges success by the stored URL, not by the import's own
// result.
void AccountFixture::subscribeTo(const char* key) {
  serveCatalog(key);
  auto importing = provider->importManifestUrl(urlOf(key));
  settle();
  if (storedUrl() != urlOf(key)) throw std::logic_error("the test catalog was not imported");
}

std::optional<QUrl> AccountFixture::storedUrl() const {
  if (!store->record) return std::nullopt;
  return store->record->url();
}

void AccountFixture::connectTunnel() {
  auto connecting = tunnelControllerProvider(*container).connect();
  // Five virtual seconds are allowed for connecting; the tunnel state afterwards decides, not the
  // task's result.
  scheduler.advance(std::chrono::seconds(5));
  if (tunnel() != core::TunnelState::connected)
    throw std::logic_error("the tunnel did not connect");
}

core::TunnelState AccountFixture::tunnel() const {
  return tunnelStateProvider(*container).get()->state;
}

Json AccountFixture::accessJson(const char* key, bool legalRequired, const char* email) {
  return Json{{"email", email}, {"key", key},         {"trial", false},
              {"daysLeft", 30}, {"status", "active"}, {"legalRequired", legalRequired}};
}

// The reply is the access record with a token added. Without a legalReceipt the field is absent,
// not null.
Json AccountFixture::verifyReply(const char* token, const char* key, bool legalRequired,
                                 const char* email, std::optional<std::string> legalReceipt) {
  Json reply = accessJson(key, legalRequired, email);
  reply["token"] = token;
  if (legalReceipt) reply["legalReceipt"] = *legalReceipt;
  return reply;
}

// Queues two replies: the accepted code, and a "not_found" for the rotation status request,
// meaning no rotation is reported.
void AccountFixture::acceptCode(const char* token, const char* key, bool legalRequired,
                                const char* email) {
  api->next("email/verify", verifyReply(token, key, legalRequired, email));
  api->next("key/rotate/status", Json{{"state", "not_found"}});
}

// Catalog and replies are scripted before the launch, because the sign-in consumes them while time
// advances. Clearing published at the end leaves a test only the states that follow the sign-in.
void AccountFixture::signedIn(const char* token, const char* key) {
  serveCatalog(key);
  acceptCode(token, key);
  launch(account().signIn(kEmail, "123456", std::nullopt));
  scheduler.advance(std::chrono::seconds(5));
  // Having access is not enough: a busy controller would still be changing its state under the
  // test.
  if (!state().access || state().busy) throw std::logic_error("the sign-in did not complete");
  published.clear();
}

// Gives the task 30 virtual seconds and checks nothing, so the caller must look at the outcome.
void AccountFixture::perform(QCoro::Task<> task) {
  launch(std::move(task));
  scheduler.advance(std::chrono::seconds(30));
}

// Signs in, then scripts the access check and a "pending" answer before starting the deletion. The
// returned receipt comes from the saved session, since neither scripted deletion reply carries
// one; the session must therefore still be stored at that point.
std::string AccountFixture::deletionPending() {
  signedIn();
  api->next("delete/access", Json{{"available", true}});
  api->next("delete", Json{{"status", "pending"}});
  perform(account().deleteAccount());
  if (!state().deletionPending) throw std::logic_error("the deletion is not pending");
  published.clear();
  return (*savedSession())["receipt"].get<std::string>();
}

std::shared_ptr<Running> AccountFixture::launch(QCoro::Task<> task) {
  return launchTask(std::move(task));
}

// Parses the stored text on each call, so it shows what is saved now; text that is not valid JSON
// throws.
std::optional<Json> AccountFixture::savedSession() const {
  if (!accountData->session) return std::nullopt;
  return Json::parse(*accountData->session);
}

}  // namespace qox::app::testing
