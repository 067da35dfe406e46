/*
 * Works the account stores through the container and reads the key-value file behind them, which
 * pins the key names and the stored text. Both stores are given the same secure store, and file is
 * the very object that store writes to, so results are seen without passing through the code under
 * test. run() completes each task before the file is examined.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/account/account_entries.h"
#include "app/account/ios_session_store.h"
#include "app/account/native_legal_store.h"
#include "app/container/app_container.h"
#include "app/container/overrides.h"
#include "core/store/data_protection.h"
#include "core/store/secure_key_value_file.h"
#include "core/store/secure_subscription_store.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_scheduler.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

// The container's account stores over the real secure store in a temporary folder.
class AccountStoresTest : public qox::testing::TempDirTest {
 protected:
  AccountStoresTest() {
    Overrides overrides;
    overrides.subscriptionStore = secure;
    overrides.accountDataStore = secure;
    container = std::make_unique<AppContainer>(scheduler, std::move(overrides));
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return qox::testing::runTask(std::move(task), &scheduler);
  }

  // Each member is built from those above it. The container comes last and is therefore destroyed
  // first, while the scheduler it was given still exists.
  qox::testing::FakeScheduler scheduler;
  std::filesystem::path folder = temp.path() / "QOX";
  std::shared_ptr<core::SecureKeyValueFile> file = std::make_shared<core::SecureKeyValueFile>(
      folder, std::shared_ptr<core::DataProtection>(core::makeUserDataProtection(folder)));
  std::shared_ptr<core::SecureSubscriptionStore> secure =
      std::make_shared<core::SecureSubscriptionStore>(scheduler, file);
  std::unique_ptr<AppContainer> container;
};

TEST_F(AccountStoresTest, TheSessionLivesUnderItsOwnKey) {
  IosSessionStore& sessions = iosSessionStoreProvider(*container);
  EXPECT_EQ(run(sessions.read()), std::nullopt);
  run(sessions.write(R"({"token":"t"})"));
  EXPECT_EQ(file->read("qox.ios.account"), R"({"token":"t"})");
  EXPECT_EQ(run(sessions.read()), R"({"token":"t"})");
  // Clearing removes the key itself, so a later read gives nullopt and not an empty text.
  run(sessions.clear());
  EXPECT_EQ(file->read("qox.ios.account"), std::nullopt);
  EXPECT_EQ(run(sessions.read()), std::nullopt);
}

TEST_F(AccountStoresTest, LegalReceiptsAreKeptPerNormalisedAddress) {
  NativeLegalStore& receipts = nativeLegalStoreProvider(*container);
  file->write("qox.native.legal.v18", "[]");
  run(receipts.write("  Mail@Example.COM ", "receipt-1"));
  EXPECT_EQ(file->read("qox.native.legal.v18"), R"({"mail@example.com":"receipt-1"})")
      << "a list counts as no receipts and is replaced by an object";
  // The address is trimmed and put in lower case on removal as well as on writing, so another
  // spelling finds the same receipt. Taking out the last receipt leaves an empty object under the
  // key.
  run(receipts.remove("MAIL@example.com"));
  EXPECT_EQ(file->read("qox.native.legal.v18"), "{}");
}

}  // namespace
}  // namespace qox::app
