/*
 * Builds the help sheet's three rows: support chat, problem report and licences. The rows are made
 * anew by build(), which the constructor triggers through rebuild(), so their labels come from the
 * localizations in force at that moment. The sheet takes no part in what reporting means and
 * leaves it to the callback it was given.
 */
#include "app/features/menu/ios_help_sheet.h"

#include <utility>
#include <vector>

#include "app/features/menu/ios_telegram_row.h"
#include "app/features/menu/licenses_page.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/localizations_of.h"
#include "app/views/sheet_frame.h"

namespace qox::app {

IosHelpSheet::IosHelpSheet(AppContainer& ref, std::function<void()> onReport, QWidget* parent)
    : LocalizedSheet(parent), _ref(ref), _onReport(std::move(onReport)) {
  setObjectName(QStringLiteral("help-sheet"));
  // Must come after _ref is set, since build() reads the support link through it.
  rebuild();
}

SheetFrame* IosHelpSheet::build() {
  const AppLocalizations& l = localizationsOf(*this);
  std::vector<QWidget*> rows;
  const QString support = l.pick("Telegram support", "Поддержка в Telegram");
  if (const std::optional<QUrl> link = iosSupportUrlProvider(_ref)) {
    auto* row = new IosTelegramRow(_ref, support, *link, QoxIcon::chatBubbles);
    row->setObjectName(QStringLiteral("help-support"));
    rows.push_back(row);
  } else {
    // Same object name as the linked row, so a lookup by name finds the support row in both cases;
    // the null action leaves it without effect.
    auto* row = new IosSheetAction(support, nullptr, QoxIcon::chatBubbles, true);
    row->setObjectName(QStringLiteral("help-support"));
    rows.push_back(row);
  }
  auto* report = new IosSheetAction(
      l.pick("Report a problem", "Сообщить о проблеме"),
      [this] {
        // The sheet does not close itself here. Whoever supplies onReport has to close it, as the
        // menu does through the overlay handle.
        if (_onReport) _onReport();
      },
      QoxIcon::alertCircle);
  report->setObjectName(QStringLiteral("help-report"));
  rows.push_back(report);
  auto* licences = new IosSheetAction(
      l.pick("Licenses", "Лицензии"), [this] { showLicensesPage(_ref, *this); },
      QoxIcon::documentText);
  licences->setObjectName(QStringLiteral("help-licenses"));
  rows.push_back(licences);
  return new SheetFrame(l.pick("Help", "Помощь"), rows, true, QString::fromLatin1(kKey));
}

}  // namespace qox::app
