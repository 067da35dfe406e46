/*
 * Drives the menu's access key card against a store, service and clipboard that the tests control,
 * then checks the system clipboard wrapper on its own. A test puts a record in the store, mounts
 * the card, clicks its copy button and settles, so that pending work has finished before the
 * labels are read. Once the card is mounted, a changed record reaches it only after a snapshot is
 * published. The clipboard's succeeds and held members decide whether a copy works, fails or stays
 * pending.
 */
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

#include "app/features/menu/ios_access_key_card.h"
#include "app/features/menu/ios_key_preview.h"
#include "app/views/live_region.h"
#include "app/views/styled_label.h"
#include "core/manifest/manifest_urls.h"
#include "core/subscription/active_subscription.h"
#include "core/subscription/subscription_record.h"
#include "core/subscription/subscription_snapshot.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

const QString kKey = QStringLiteral("Zq8mW2xR7tLp4KvN9sHd");

class AccessKeyCardTest : public ScreenTest {
 protected:
  void storeUrl(const QUrl& url) {
    store->record = core::SubscriptionRecord(1, core::ActiveSubscription{url, "{}", std::nullopt});
  }
  // The stored record changed: the next snapshot makes the URL be read again.
  void publishSnapshot() {
    // Alternates between two different snapshots, loading first and then empty, so two calls in a
    // row never publish the same one. Neither is given the key: the card has to go back to the
    // store for it.
    flip = !flip;
    service->publish(flip ? core::SubscriptionSnapshot::loading()
                          : core::SubscriptionSnapshot::empty());
    settle();
  }
  IosAccessKeyCard* mountCard(QSize size = QSize(390, 160)) {
    auto* card = new IosAccessKeyCard(ref());
    mount(card, size);
    return card;
  }
  // Joins base and key as plain text with no separator, so the base must already end where the key
  // begins.
  QUrl primaryUrl(const QString& key) const {
    return QUrl(core::manifestBases().at(0).toString(QUrl::FullyEncoded) + key);
  }

  bool flip = false;
};

TEST_F(AccessKeyCardTest, ShowsTheStoredKeyMaskedAndReadsOnlyThePreview) {
  storeUrl(primaryUrl(kKey));
  IosAccessKeyCard* card = mountCard();
  ASSERT_EQ(card->text(), kKey);
  EXPECT_TRUE(card->field()->isVisible());
  EXPECT_EQ(card->field()->objectName(), "ios-access-key-field");
  EXPECT_FALSE(card->loadError()->isVisible());
  EXPECT_EQ(card->caption()->message(), "Access key");

  IosKeyPreview* preview = card->findChild<IosKeyPreview*>("ios-access-key-preview");
  ASSERT_NE(preview, nullptr);
  // Twenty characters keep eight at each end in a card this wide.
  EXPECT_EQ(preview->cut().text, kKey.left(8) + "***" + kKey.right(8));
  // The accessibility tree must not give away what the mask hides: the name is the cut text, and
  // with no child nodes there is no second place to read the full key from.
  QAccessibleInterface* node = accessible(preview);
  EXPECT_EQ(node->text(QAccessible::Name), preview->cut().text);
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_FALSE(node->text(QAccessible::Name).contains(kKey));

  EXPECT_EQ(card->copyButton()->toolTip(), "Copy");
  EXPECT_EQ(accessible(card->copyButton())->text(QAccessible::Name), "Copy");
  EXPECT_GE(card->copyButton()->width(), 44);
  EXPECT_GE(card->copyButton()->height(), 44);
  screenshot(QStringLiteral("menu-key-card-key"));

  // In a narrow card the count drops, never below one on each side.
  resizeHost(QSize(200, 160));
  EXPECT_LT(preview->cut().kept, 8);
  EXPECT_GE(preview->cut().kept, 1);
  EXPECT_TRUE(preview->cut().fits);
  screenshot(QStringLiteral("menu-key-card-narrow"));
}

TEST_F(AccessKeyCardTest, AURLOfAnotherHostShowsTheImportLink) {
  const QUrl other(QStringLiteral("https://other.example.net/app/x"));
  storeUrl(other);
  IosAccessKeyCard* card = mountCard();
  ASSERT_TRUE(card->text());
  // The manifest URL travels as a query value, so its colon and slashes arrive as %3A and %2F.
  // Only the start of the link is compared, up to the host.
  EXPECT_TRUE(card->text()->startsWith("qox://import?manifest=https%3A%2F%2Fother.example.net"));
}

TEST_F(AccessKeyCardTest, ACopyShowsCopiedUntilTheKeyChanges) {
  storeUrl(primaryUrl(kKey));
  IosAccessKeyCard* card = mountCard();
  click(card->copyButton());
  settle();
  // The clipboard receives the whole key, not the masked preview.
  EXPECT_EQ(clipboard.copied, QStringList{kKey});
  EXPECT_TRUE(card->copied());
  EXPECT_EQ(card->caption()->message(), "Copied");
  EXPECT_TRUE(card->copyButton()->copied());
  EXPECT_EQ(card->copyButton()->toolTip(), "Copied");
  EXPECT_TRUE(announcer.texts().contains("Copied"));
  EXPECT_FALSE(card->copyError()->isVisible());
  screenshot(QStringLiteral("menu-key-card-copied"));

  // No timer resets it.
  advance(std::chrono::minutes(5));
  EXPECT_TRUE(card->copied());

  // Another key is stored: it was not copied.
  const QString next = QStringLiteral("Nn8mW2xR7tLp4KvN9sHd");
  storeUrl(primaryUrl(next));
  publishSnapshot();
  EXPECT_EQ(card->text(), next);
  EXPECT_FALSE(card->copied());
  EXPECT_EQ(card->caption()->message(), "Access key");
  EXPECT_EQ(card->copyButton()->toolTip(), "Copy");
}

TEST_F(AccessKeyCardTest, AFailedCopySaysSoAndOffersToCopyAgain) {
  storeUrl(primaryUrl(kKey));
  IosAccessKeyCard* card = mountCard();
  clipboard.succeeds = false;
  click(card->copyButton());
  settle();
  EXPECT_FALSE(card->copied());
  EXPECT_TRUE(card->copyFailed());
  EXPECT_TRUE(card->copyError()->isVisible());
  EXPECT_EQ(card->copyError()->message(), "Could not copy the key");
  EXPECT_TRUE(announcer.texts().contains("Could not copy the key"));
  EXPECT_EQ(card->copyButton()->toolTip(), "Copy again");
  // The caption keeps its normal text on failure; the message has a label of its own.
  EXPECT_EQ(card->caption()->message(), "Access key");
  screenshot(QStringLiteral("menu-key-card-copy-failed"));

  // A later copy that works clears the failure.
  clipboard.succeeds = true;
  click(card->copyButton());
  settle();
  EXPECT_TRUE(card->copied());
  EXPECT_FALSE(card->copyError()->isVisible());
}

TEST_F(AccessKeyCardTest, OneCopyAtATimeAndNothingAfterTheCardIsGone) {
  storeUrl(primaryUrl(kKey));
  IosAccessKeyCard* card = mountCard();
  // Keeps the copy unanswered until setValue, which makes the state in between observable.
  clipboard.held = std::make_shared<core::OneShot<bool>>(scheduler);
  click(card->copyButton());
  settle();
  EXPECT_TRUE(card->copying());
  EXPECT_FALSE(card->copyButton()->isEnabled());
  // The button is disabled by now, so this click must not reach the clipboard. The count is
  // already 1 before the answer, because the text is recorded when the copy starts.
  click(card->copyButton());
  EXPECT_EQ(clipboard.copied.size(), 1);
  clipboard.held->setValue(true);
  settle();
  EXPECT_FALSE(card->copying());
  EXPECT_TRUE(card->copyButton()->isEnabled());
  EXPECT_TRUE(card->copied());

  // The card leaves while a copy runs: the answer changes nothing.
  clipboard.held = std::make_shared<core::OneShot<bool>>(scheduler);
  card->copyButton()->accessiblePress();
  delete card;
  // Answers the copy after its card has been deleted. Whatever still waits on the gate resumes
  // during the settle below, so code that touched the card there would be using freed memory.
  clipboard.held->setValue(false);
  settle();
}

TEST_F(AccessKeyCardTest, WithoutAKeyNothingShowsAndAFailedReadSaysSo) {
  IosAccessKeyCard* card = mountCard();
  // An empty store is not an error: text() holds no value, and both the field and the load error
  // stay hidden.
  EXPECT_FALSE(card->text());
  EXPECT_FALSE(card->field()->isVisible());
  EXPECT_FALSE(card->loadError()->isVisible());

  store->unreadable = true;
  publishSnapshot();
  EXPECT_FALSE(card->field()->isVisible());
  EXPECT_TRUE(card->loadError()->isVisible());
  EXPECT_EQ(card->loadError()->text(), "Could not load the key");
}

TEST_F(AccessKeyCardTest, SpeaksRussian) {
  storeUrl(primaryUrl(kKey));
  IosAccessKeyCard* card = mountCard();
  // The language changes after mounting, so the existing labels and tooltip have to be translated
  // again in place.
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(card->caption()->message(), QString::fromUtf8("Ключ доступа"));
  EXPECT_EQ(card->copyButton()->toolTip(), QString::fromUtf8("Скопировать"));
  clipboard.succeeds = false;
  click(card->copyButton());
  settle();
  EXPECT_EQ(card->copyError()->message(), QString::fromUtf8("Не удалось скопировать ключ"));
  EXPECT_EQ(card->copyButton()->toolTip(), QString::fromUtf8("Скопировать снова"));
  screenshot(QStringLiteral("menu-key-card-copy-failed"));
  clipboard.succeeds = true;
  click(card->copyButton());
  settle();
  EXPECT_EQ(card->caption()->message(), QString::fromUtf8("Скопировано"));
  screenshot(QStringLiteral("menu-key-card-copied"));

  // Removes the record as well as making the store unreadable, so no key is left to show when the
  // snapshot triggers the next read.
  store->record.reset();
  store->unreadable = true;
  publishSnapshot();
  EXPECT_EQ(card->loadError()->text(), QString::fromUtf8("Не удалось загрузить ключ"));
}

TEST(SystemClipboardTest, AnswersWhetherTheClipboardHoldsTheText) {
  SystemClipboard system;
  auto done = launch(system.setText(QStringLiteral("copied text")));
  // Checked straight after launch, with no settling: setText has to finish without waiting for the
  // event loop. The value is meaningful only once done is set, hence the ASSERT.
  ASSERT_TRUE(done->done);
  EXPECT_TRUE(done->value);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied text");
}

}  // namespace
}  // namespace qox::app::testing
