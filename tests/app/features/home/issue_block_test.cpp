/*
 * Puts an issue block on a page with a plain view right under it, so that the room the block takes
 * can be read as the distance between the two tops. The tests move a block from issue to issue
 * with setIssue and check the help text, the contact line, the update button, and the space that
 * closes when there is nothing to show. After setIssue, settle() has to run before positions or
 * visibility are read. Texts are read at once.
 */
#include "app/features/home/issue_block.h"
#include "app/feature_records/feature_entries.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/config/support_links.h"
#include "app/features/update/update_button.h"
#include "app/views/contact_line.h"
#include "app/views/styled_label.h"
#include "tests/app/ui_kit/gui_printers.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

// The block and the view below it belong to the mounted page. The raw pointers here only refer to
// them and are replaced by each mountBlock call.
class IssueBlockTest : public ScreenTest {
 protected:
  // Runs before the test body, so the flags are set by the time a block and its update button are
  // built.
  IssueBlockTest() {
    BuildFlags flags;
    // The update button's release is never fetched here.
    flags.updateAutoDownload = false;
    buildFlags = flags;
  }
  // The block above a stretch, as in the home screen's details.
  IssueBlock* mountBlock(std::optional<HomeIssue> issue, bool hidden = false,
                         QSize size = QSize(390, 300)) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    // Spacing would add to the distance that room() measures, and an empty block could then fail
    // to measure 0.
    layout->setSpacing(0);
    _block = new IssueBlock(ref(), issue, hidden, page);
    layout->addWidget(_block);
    _below = new QWidget(page);
    _below->setFixedHeight(10);
    layout->addWidget(_below);
    // Takes the spare height of the page. Without it the layout could stretch the block, and
    // room() would measure the page instead of the content.
    layout->addStretch(1);
    mount(page, size);
    return _block;
  }
  // Where the view under the block starts: the room the block takes.
  int room() const { return _below->y() - _block->y(); }
  // A null view counts as not shown, so a contact line or button that was never made passes the
  // same check as a hidden one. isVisible() also needs every ancestor to be shown, so a child of a
  // hidden column is not shown either.
  bool shows(QWidget* view) const { return view != nullptr && view->isVisible(); }
  QString handle() const { return QStringLiteral("@") + supportHandle(); }

  IssueBlock* _block = nullptr;
  QWidget* _below = nullptr;
};

TEST_F(IssueBlockTest, EachIssueShowsItsHelpAndWhatFollowsIt) {
  const struct {
    const char* name;
    std::optional<HomeIssue> issue;
    const char* help;  // none: the block is empty
    bool contact;
    bool button;
  } cases[] = {
      {"offline", HomeIssue::offline, "Check your Wi-Fi or mobile network", false, false},
      {"servers", HomeIssue::servers, "Try again a little later", true, false},
      {"update required", HomeIssue::updateRequired,
       "This version can no longer connect. Install the new one — it takes a minute.", false, true},
      {"connection", HomeIssue::connection, "Try again\nor choose another country.", false, false},
      {"reconnecting", HomeIssue::reconnecting, nullptr, false, false},
      {"server unavailable", HomeIssue::serverUnavailable, nullptr, false, false},
      {"no issue", std::nullopt, nullptr, false, false},
  };
  // One block through every issue, so views made for one are put away for the next.
  mountBlock(HomeIssue::servers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _block->setIssue(c.issue, false);
    settle();
    // The column is the part that comes and goes: an issue without help hides it, while the block
    // itself stays in the layout.
    EXPECT_EQ(shows(_block->column()), c.help != nullptr);
    if (!c.help) {
      EXPECT_EQ(room(), 0);
      continue;
    }
    EXPECT_EQ(_block->helpLabel()->text(), QString::fromUtf8(c.help));
    EXPECT_EQ(shows(_block->contactLine()), c.contact);
    EXPECT_EQ(shows(_block->updateButton()), c.button);
    // Only a lower bound, because the contact line or the button may add to the height of the
    // text.
    EXPECT_GE(room(), _block->helpLabel()->height());
    // Centred, at most 280 px wide.
    const QRect help = _block->helpLabel()->geometry();
    EXPECT_LE(help.width(), IssueBlock::kTextWidth);
    // One pixel is allowed for integer centres: a label 280 wide at x 31 in a column 342 wide has
    // its centre at 170, while half the column is 171.
    EXPECT_LE(std::abs(help.center().x() - _block->column()->width() / 2), 1);
  }
}

// Two things decide whether the engine is named: the failure's kind must be connection, and its
// message must tell of the exit. The timeout has the right kind with another message, the offline
// case the right message with another kind, and neither gives a text.
TEST_F(IssueBlockTest, AnEngineThatEndedByItselfIsNamedInsteadOfAnotherCountry) {
  const std::string exited = "sing-box exited (exit status 1) — see /var/lib/qox/logs/sing-box.log";
  const struct {
    const char* name;
    std::optional<ConnectFailure> failure;
    bool named;
  } cases[] = {
      {"engine ended", ConnectFailure{ConnectFailureKind::connection, exited, true}, true},
      {"another start failure",
       ConnectFailure{ConnectFailureKind::connection, "timed out waiting for the clash api", true},
       false},
      {"offline", ConnectFailure{ConnectFailureKind::offline, exited, true}, false},
      {"none", std::nullopt, false},
  };
  mountBlock(HomeIssue::connection);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> text = IssueBlock::engineText(c.failure);
    EXPECT_EQ(text.has_value(), c.named);
    // Without an engine text the optional is empty, and the connection issue falls back to its
    // usual help.
    _block->setIssue(HomeIssue::connection, false, text);
    EXPECT_EQ(_block->helpLabel()->text(),
              c.named ? "The VPN engine could not start:\n" + QString::fromStdString(exited)
                      : QStringLiteral("Try again\nor choose another country."));
  }
  // Only the connection issue tells it.
  _block->setIssue(HomeIssue::offline, false, QString::fromStdString(exited));
  // The engine text is passed along here too, but the offline help has to win over it.
  EXPECT_EQ(_block->helpLabel()->text(), "Check your Wi-Fi or mobile network");
}

TEST_F(IssueBlockTest, TheLineBreaksOfTheHelpAreKept) {
  mountBlock(HomeIssue::offline);
  // The offline help takes a single line, which makes its height the unit for the two-line text
  // below.
  const int oneLine = _block->helpLabel()->height();
  // Both lines would fit on one at this width.
  _block->setIssue(HomeIssue::connection, false);
  settle();
  // The pixel of tolerance leaves room for rounding in the line height.
  EXPECT_NEAR(_block->helpLabel()->height(), 2 * oneLine, 1);
  setLanguage(QStringLiteral("ru"));
  EXPECT_NEAR(_block->helpLabel()->height(), 2 * oneLine, 1);
}

TEST_F(IssueBlockTest, TheServersIssueLeadsToTheSupportChatInBothLanguages) {
  mountBlock(HomeIssue::servers);
  // Stops the test here if there is no contact line, since the next lines use the pointer.
  ASSERT_NE(_block->contactLine(), nullptr);
  EXPECT_EQ(_block->contactLine()->plainText(), QStringLiteral("or contact us ") + handle());
  // Under the help text.
  EXPECT_GT(_block->contactLine()->mapTo(_block, QPoint()).y(),
            _block->helpLabel()->geometry().bottom());

  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(_block->helpLabel()->text(), QString::fromUtf8("Попробуй чуть позже"));
  EXPECT_EQ(_block->contactLine()->plainText(), QString::fromUtf8("или напиши нам ") + handle());
}

TEST_F(IssueBlockTest, TheUpdateRequiredIssueOffersTheUpdate) {
  mountBlock(HomeIssue::updateRequired);
  // The same button is kept through the whole test: the release and the language must reach it
  // without another setIssue.
  UpdateButton* button = _block->updateButton();
  ASSERT_NE(button, nullptr);
  // No release known yet: nothing to run.
  EXPECT_FALSE(button->isEnabled());
  appUpdateProvider(ref()).set(std::make_shared<const AppUpdate>(
      AppUpdate{.release = core::PlatformRelease{.version = "1.4.0",
                                                 .build = 2080,
                                                 .size = 10,
                                                 .sha256 = std::string(64, '0'),
                                                 .urls = {QUrl("https://127.0.0.1:9/qox.exe")}},
                .required = true}));
  // Lets the new release reach the button before its state is read.
  settle();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), "Update");
  EXPECT_GT(button->mapTo(_block, QPoint()).y(), _block->helpLabel()->geometry().bottom());
  setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(button->text(), QString::fromUtf8("Обновить"));
  EXPECT_EQ(_block->helpLabel()->text(),
            QString::fromUtf8("Эта версия больше не подключается. Установи новую — это займёт "
                              "минуту."));
}

// Hiding must not rebuild anything: the height and the very same label and contact line have to
// come back. Both issues are tried because only the servers issue shows a contact line.
TEST_F(IssueBlockTest, APendingActionTakesTheBlockAwayAndBringsItBackUnchanged) {
  for (const HomeIssue issue : {HomeIssue::offline, HomeIssue::servers}) {
    SCOPED_TRACE(static_cast<int>(issue));
    mountBlock(issue);
    const int shown = room();
    EXPECT_GT(shown, 0);
    StyledLabel* help = _block->helpLabel();
    // Compared as a pointer only, so the check also holds if the offline block has no contact
    // line.
    ContactLine* contact = _block->contactLine();

    // The network check runs: the space closes.
    _block->setIssue(issue, true);
    settle();
    EXPECT_FALSE(_block->column()->isVisible());
    EXPECT_EQ(room(), 0);

    _block->setIssue(issue, false);
    settle();
    EXPECT_TRUE(_block->column()->isVisible());
    EXPECT_EQ(room(), shown);
    // Equal pointers show that the views were kept, not made anew with the same text.
    EXPECT_EQ(_block->helpLabel(), help);
    EXPECT_EQ(_block->contactLine(), contact);
    // Deletes the page, and with it the block and the view below. Both members dangle until the
    // next mountBlock sets them again, so nothing may read them in between.
    delete _block->parentWidget();
  }
}

TEST_F(IssueBlockTest, Screenshots) {
  const struct {
    const char* state;
    HomeIssue issue;
  } states[] = {
      {"offline", HomeIssue::offline},
      {"servers", HomeIssue::servers},
      {"update-required", HomeIssue::updateRequired},
      {"connection", HomeIssue::connection},
  };
  // Set before the block is mounted, because the update button is disabled while no release is
  // known.
  appUpdateProvider(ref()).set(std::make_shared<const AppUpdate>(AppUpdate{
      .release = core::PlatformRelease{.version = "1.4.0", .build = 2080}, .required = true}));
  mountBlock(HomeIssue::offline);
  for (const char* language : {"en", "ru"}) {
    setLanguage(QString::fromLatin1(language));
    for (const auto& s : states) {
      _block->setIssue(s.issue, false);
      // With the page margins of 24 on each side the block gets 312 and 584 px, both wider than
      // the 280 px limit of the help text.
      for (const int width : {360, 632}) {
        resizeHost(QSize(width, 220));
        screenshot(QStringLiteral("issue-block-") + QString::fromLatin1(s.state));
      }
    }
  }
}

}  // namespace
}  // namespace qox::app::testing
