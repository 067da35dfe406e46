/*
 * Checks how the secret is drawn and when a stored one is reused. The first test draws secrets
 * directly, the middle ones run ensureClashSecret() over callbacks from FakeSecretStore, and the
 * last runs it over the secure store on disk. Together they pin one rule: a readable secret of 32
 * characters is kept, anything else is replaced and written back, and a store failure still yields
 * a usable secret.
 */
#include "app/tunnel/clash_secret.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/data_protection.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(ClashSecret, IsThirtyTwoCharactersOfTheAlphabetAndEveryCharacterOccurs) {
  std::set<std::string> secrets;
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const auto secret = generateClashSecret();
    ASSERT_EQ(secret.size(), 32u);
    for (const char ch : secret) {
      ASSERT_NE(kAlphabet.find(ch), std::string::npos) << secret;
      seen.insert(ch);
    }
    secrets.insert(secret);
  }
  // With 62 characters in the alphabet, even draws bring each one up about 103 times (6400 / 62),
  // so a miss by chance is negligible.
  EXPECT_EQ(secrets.size(), 200u);
  // 6400 draws: a character that never came up would mean the alphabet is not fully used.
  EXPECT_EQ(seen.size(), kAlphabet.size());
}

// An in-memory store whose callbacks capture this, so it must outlive the run that uses them. A
// failing write throws before it touches writes or stored, so both keep what they had.
struct FakeSecretStore {
  explicit FakeSecretStore(std::optional<std::string> stored, bool readFails = false,
                           bool writeFails = false)
      : stored(std::move(stored)), readFails(readFails), writeFails(writeFails) {}
  std::optional<std::string> stored;
  bool readFails;
  bool writeFails;
  std::vector<std::string> writes;

  ReadClashSecret reader() {
    return [this]() -> QCoro::Task<std::optional<std::string>> {
      // The lambda is a coroutine because of its co_return, so this exception travels in the task
      // and surfaces where the task is awaited.
      if (readFails) throw std::runtime_error("store unreadable");
      co_return stored;
    };
  }
  WriteClashSecret writer() {
    return [this](std::string secret) -> QCoro::Task<> {
      if (writeFails) throw std::runtime_error("store unwritable");
      writes.push_back(secret);
      stored = secret;
      co_return;
    };
  }
};

// Each call gets its own scheduler, so two calls on one store act like two runs of the app sharing
// only what was stored.
std::string ensure(FakeSecretStore& store) {
  qox::testing::FakeScheduler scheduler;
  return qox::testing::runTask(ensureClashSecret(store.reader(), store.writer()), &scheduler);
}

// The lengths 31 and 33 sit on either side of the limit, so a check for "at least" or "at most" 32
// would fail here.
TEST(ClashSecret, TheStoredSecretIsKeptOnlyWhenItIsThirtyTwoLong) {
  const std::string good(32, 'k');
  struct Case {
    std::optional<std::string> stored;
    bool kept;
  } cases[] = {{std::nullopt, false},
               {std::string(31, 'k'), false},
               {good, true},
               {std::string(33, 'k'), false},
               {std::string(), false}};
  for (const auto& c : cases) {
    FakeSecretStore store(c.stored);
    const auto secret = ensure(store);
    ASSERT_EQ(secret.size(), 32u);
    if (c.kept) {
      EXPECT_EQ(secret, good);
      EXPECT_TRUE(store.writes.empty());
    } else {
      EXPECT_NE(secret, good);
      // One write, holding the very secret that was returned; otherwise the next run would use
      // another one.
      EXPECT_EQ(store.writes, std::vector<std::string>{secret});
    }
  }
}

TEST(ClashSecret, AFailingStoreGivesAFreshSecretEachRunAndRaisesNothing) {
  // The store holds a secret of valid length, but reading it throws, so the two runs cannot agree
  // on it.
  FakeSecretStore unreadable(std::string(32, 'k'), true);
  const auto first = ensure(unreadable);
  const auto second = ensure(unreadable);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  // After a failed read nothing is written, so a good secret that is only unreadable for now is
  // not overwritten.
  EXPECT_TRUE(unreadable.writes.empty());

  FakeSecretStore unwritable(std::nullopt, false, true);
  EXPECT_EQ(ensure(unwritable).size(), 32u);
  EXPECT_EQ(unwritable.stored, std::nullopt);
}

TEST(ClashSecret, TheSecureStoreKeepsItAcrossRuns) {
  qox::testing::TempDir temp;
  qox::testing::FakeScheduler scheduler;
  const auto folder = temp.path() / "QOX";
  // Each call builds a new store over the same folder, so a secret seen by the second store must
  // have come from disk.
  auto open = [&] {
    return std::make_unique<core::SecureSubscriptionStore>(
        scheduler, std::make_shared<core::SecureKeyValueFile>(
                       folder, std::shared_ptr<core::DataProtection>(core::makeUserDataProtection(folder))));
  };
  auto store = open();
  const auto first = qox::testing::runTask(ensureClashSecret(*store), &scheduler);
  store = open();
  EXPECT_EQ(qox::testing::runTask(ensureClashSecret(*store), &scheduler), first);
  // Five characters fail the length rule, so the next run must replace this value even though it
  // reads back without error.
  qox::testing::runTask(store->writeClashSecret("short"), &scheduler);
  const auto replaced = qox::testing::runTask(ensureClashSecret(*store), &scheduler);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(qox::testing::runTask(store->readClashSecret(), &scheduler), replaced);
}

}  // namespace
}  // namespace qox::app
