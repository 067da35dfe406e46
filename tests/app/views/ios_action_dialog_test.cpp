/*
 * Opens IosActionDialog through the overlay layer of a test window and checks its buttons,
 * optional parts, colours, width, accessibility and spinner. The tests get their dialogs from the
 * fixture's open(), which mounts a blank page on first use, resizes the window and settles before
 * returning the dialog. Click counters and the announcer's list keep growing for the whole test,
 * so a check after a second step compares a difference or the last entry. Dialogs stay open until
 * a test closes them, and a later open() puts the next one over the same page.
 */
#include "app/views/ios_action_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/views/busy_indicator.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/layout_check.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using namespace std::chrono_literals;

class IosActionDialogTest : public ScreenTest {
 protected:
  // The builder captures the locals made and fields by reference, so it has to run before open()
  // returns. If it has not, the result is null, which is why the first test asserts on it before
  // going on.
  IosActionDialog* open(IosActionDialog::Fields fields, QSize window = QSize(632, 720)) {
    if (!_page) _page = mount(new QWidget, window);
    resizeHost(window);
    IosActionDialog* made = nullptr;
    launch(overlays().show([&](const OverlayHost::Handle&) {
      // Moving the fields out makes the builder good for one call: a second run would build a
      // dialog from moved-from fields.
      made = new IosActionDialog(ref(), std::move(fields));
      return made;
    }));
    settle();
    return made;
  }
  // Finds the button by object name among the dialog's descendants and gives null when there is
  // none, so a test can tell a missing button from a disabled one.
  static QWidget* secondaryOf(IosActionDialog& dialog) {
    return dialog.findChild<QWidget*>(IosActionDialog::kSecondaryKey);
  }
  QWidget* _page = nullptr;
  // These totals are not reset between dialogs of one test; compare the values before and after a
  // click.
  int primaryClicks = 0;
  int secondaryClicks = 0;
  // The callback holds a pointer to the fixture, so it must not run after the test object is gone.
  std::function<void()> countPrimary() {
    return [this] { ++primaryClicks; };
  }
  std::function<void()> countSecondary() {
    return [this] { ++secondaryClicks; };
  }
};

// A button is enabled only if it has an action and the dialog is not busy. The cases take away one
// condition at a time, and busy turns off both buttons even though both have actions.
TEST_F(IosActionDialogTest, ButtonsFollowBusyAndTheirActions) {
  const struct {
    const char* name;
    bool busy;
    bool hasPrimary;
    bool hasSecondaryAction;
    bool primaryEnabled;
    bool secondaryEnabled;
  } cases[] = {
      {"idle", false, true, true, true, true},
      {"busy with a primary action", true, true, true, false, false},
      {"no primary action", false, false, true, false, true},
      {"no secondary action", false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing action is passed as an empty std::function: both arms of the conditional take that
    // type, so nullptr becomes a function that holds nothing.
    IosActionDialog* dialog =
        open({.title = "Change the key?",
              .primaryLabel = "Change",
              .onPrimary = c.hasPrimary ? countPrimary() : nullptr,
              .secondaryLabel = QStringLiteral("Cancel"),
              .onSecondary = c.hasSecondaryAction ? countSecondary() : nullptr,
              .busy = c.busy});
    ASSERT_NE(dialog, nullptr);
    QoxButton* primary = dialog->primaryButton();
    EXPECT_EQ(primary->objectName(), "ios-dialog-primary");
    EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
    ASSERT_NE(secondaryOf(*dialog), nullptr);
    EXPECT_EQ(secondaryOf(*dialog)->isEnabled(), c.secondaryEnabled);
    // The spinner stands before the label only while busy.
    EXPECT_EQ(dialog->spinner().running(), c.busy);
    EXPECT_EQ(primary->hasLeading(), c.busy);
    EXPECT_GE(primary->height(), 48);
    EXPECT_GE(secondaryOf(*dialog)->height(), 48);

    // Both buttons are clicked in each case, and a disabled one must add nothing. The difference
    // is therefore 2 for the idle case, 0 for the busy one and 1 for each of the other two.
    const int before = primaryClicks + secondaryClicks;
    click(primary);
    click(secondaryOf(*dialog));
    EXPECT_EQ(primaryClicks + secondaryClicks - before,
              int(c.primaryEnabled) + int(c.secondaryEnabled));
    // Closes this case's dialog so that the next one does not open on top of it.
    overlays().closeTopmost();
    settle();
  }
}

// The label decides whether the button exists. An action alone is not enough, so both the lookup
// by name and the accessor give null.
TEST_F(IosActionDialogTest, WithoutASecondaryLabelThereIsNoSecondaryButton) {
  IosActionDialog* dialog = open({.title = "Done",
                                  .primaryLabel = "OK",
                                  .onPrimary = countPrimary(),
                                  .onSecondary = countSecondary()});
  EXPECT_EQ(secondaryOf(*dialog), nullptr);
  EXPECT_EQ(dialog->secondaryButton(), nullptr);
}

TEST_F(IosActionDialogTest, OptionalPartsFollowTheTitleInOrder) {
  auto* field = new QLineEdit;
  field->setObjectName("key-field");
  IosActionDialog* dialog = open(
      {.title = "New key", .content = field, .primaryLabel = "Save", .onPrimary = countPrimary()});
  // No body: the content follows the title.
  EXPECT_FALSE(dialog->bodyLabel()->isVisible());
  EXPECT_GT(field->y(), dialog->titleLabel()->geometry().bottom());
  EXPECT_LT(field->y(), dialog->primaryButton()->y());
  EXPECT_FALSE(dialog->errorLine()->isVisible());
  // This also sets the baseline for the exact list compared after the second dialog opens.
  EXPECT_TRUE(announcer.announced.empty());
  // Focus goes into the dialog.
  EXPECT_EQ(QApplication::focusWidget(), field);

  // An error with nothing else follows the title and is read out at once.
  IosActionDialog* failed = open({.title = "Could not change the key",
                                  .error = QStringLiteral("The server did not answer"),
                                  .primaryLabel = "OK",
                                  .onPrimary = countPrimary()});
  EXPECT_TRUE(failed->errorLine()->isVisible());
  EXPECT_GT(failed->errorLine()->y(), failed->titleLabel()->geometry().bottom());
  EXPECT_EQ(announcer.texts(), QStringList{"The server did not answer"});
  EXPECT_EQ(failed->errorLine()->textStyle().color, qoxTheme().colorScheme.error);

  // Setting an error later is read out too.
  dialog->setFields({.title = "New key",
                     .content = field,
                     .error = QStringLiteral("Wrong key"),
                     .primaryLabel = "Save",
                     .onPrimary = countPrimary()});
  // Only the last entry is compared, because the message of the other dialog is still in the list.
  EXPECT_EQ(announcer.texts().last(), "Wrong key");
  // Passing the widget that is already the content must keep it in place, not add a second field.
  EXPECT_EQ(dialog->findChildren<QLineEdit*>().size(), 1);

  // Fields without the content let it go at once, and a new one takes its place.
  const QPointer<QLineEdit> old(field);
  // The old field has to vanish at once but be deleted later: the next line still reads it through
  // the raw pointer, which would dangle after an immediate delete.
  dialog->setFields({.title = "New key", .primaryLabel = "Save", .onPrimary = countPrimary()});
  EXPECT_FALSE(field->isVisible());
  auto* next = new QLineEdit;
  dialog->setFields(
      {.title = "New key", .content = next, .primaryLabel = "Save", .onPrimary = countPrimary()});
  EXPECT_TRUE(next->isVisible());
  // The QPointer turns null if the old field has been deleted by now, so it is tested before use.
  EXPECT_FALSE(old && old->isVisible());
  // The layer gives the dialog the height its new fields ask for.
  dialog->setFields({.title = "New key",
                     .body = QStringLiteral("A longer body that takes a few lines of its own, "
                                            "so that the dialog has to grow to show it all."),
                     .content = next,
                     .primaryLabel = "Save",
                     .onPrimary = countPrimary()});
  settle();
  EXPECT_EQ(dialog->height(), dialog->heightForWidth(dialog->width()));
  // The null receiver sends the pending deleteLater() events of all objects. After that the
  // QPointer must be null, which shows that the replaced field was destroyed and not just hidden.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST_F(IosActionDialogTest, DestructiveChangesOnlyThePrimaryButton) {
  IosActionDialog* dialog = open({.title = "Delete the account?",
                                  .body = QStringLiteral("This cannot be undone."),
                                  .primaryLabel = "Delete",
                                  .onPrimary = countPrimary(),
                                  .secondaryLabel = QStringLiteral("Cancel"),
                                  .onSecondary = countSecondary(),
                                  .destructive = true});
  const QoxColorScheme& c = qoxTheme().colorScheme;
  EXPECT_EQ(dialog->primaryButton()->backgroundColor(), c.error);
  EXPECT_EQ(dialog->primaryButton()->labelColor(), c.onError);
  EXPECT_EQ(dialog->secondaryButton()->labelColor(), c.secondary);
  EXPECT_EQ(dialog->secondaryButton()->backgroundColor(), QColor(Qt::transparent));
  // Samples the painted window as well as the button's own property, 8 px in from the left and 24
  // px down, half of the 48 px minimum height.
  const QPoint inside = dialog->primaryButton()->mapTo(&host(), QPoint(8, 24));
  EXPECT_EQ(pixel(inside), c.error);
}

TEST_F(IosActionDialogTest, TheBoxIs360WideAndTheDialogIsNamedByItsTitle) {
  IosActionDialog* wide =
      open({.title = "Sign out?", .primaryLabel = "Sign out", .onPrimary = countPrimary()});
  EXPECT_EQ(wide->width(), 360);
  QAccessibleInterface* node = accessible(wide);
  EXPECT_EQ(node->role(), QAccessible::Dialog);
  EXPECT_EQ(node->text(QAccessible::Name), "Sign out?");
  // The dialog must not be a leaf, or a screen reader would find its name but none of its
  // contents.
  EXPECT_GT(node->childCount(), 0);

  // A 340 px window cannot hold the 360 px box, so the width becomes the window's less one inset
  // on each side.
  IosActionDialog* narrow =
      open({.title = "Sign out?", .primaryLabel = "Sign out", .onPrimary = countPrimary()},
           QSize(340, 720));
  EXPECT_EQ(narrow->width(), 340 - 2 * OverlayHost::kDialogInset);
}

// The same 250 ms pass twice over one dialog: the angle stays 0 with motion off and grows once
// motion is on, so an open spinner has to pick up the change.
TEST_F(IosActionDialogTest, TheSpinnerTurnsOnlyWithMotion) {
  IosActionDialog* dialog =
      open({.title = "Working", .primaryLabel = "Send", .onPrimary = countPrimary(), .busy = true});
  advance(250ms);
  EXPECT_DOUBLE_EQ(dialog->spinner().angle(), 0);
  setMotion(true);
  advance(250ms);
  EXPECT_GT(dialog->spinner().angle(), 0);
}

TEST_F(IosActionDialogTest, Screenshots) {
  for (const char* lang : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(lang));
    for (const bool busy : {false, true}) {
      // Looked up after setLanguage(), since the texts are picked here and handed to the dialog as
      // finished strings.
      const AppLocalizations& l = localizationsOf(host());
      open({.title = l.pick("Delete the account?", "Удалить аккаунт?"),
            .body = l.pick("Your account and personal data will be deleted permanently.",
                           "Аккаунт и личные данные будут удалены без возможности "
                           "восстановления."),
            .error = l.pick("Could not delete the account", "Не удалось удалить аккаунт"),
            .primaryLabel = l.pick("Delete", "Удалить"),
            .onPrimary = [] {},
            .secondaryLabel = l.pick("Cancel", "Отмена"),
            .onSecondary = [] {},
            .busy = busy,
            .destructive = true},
           kDefaultWindow);
      expectWholeAtEverySize(busy ? QStringLiteral("dialog-destructive-busy")
                                  : QStringLiteral("dialog-destructive"));
      overlays().closeTopmost();
      settle();
    }
  }
}

}  // namespace
}  // namespace qox::app::testing
