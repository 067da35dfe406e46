/*
 * Gathers the licence entries once, in the page's constructor, and shows them as rows whose tap
 * opens the full text in a second sheet. Both sheets go through openSheet(), which takes a
 * function that makes the widget. The entries stay in _entries, so build() can run again after a
 * change of language without collecting them again. The constructor must fill that list before
 * rebuild(), since build() makes one row per entry.
 */
#include "app/features/menu/licenses_page.h"

#include <QDebug>
#include <QPlainTextEdit>
#include <QtGlobal>

#include <utility>

#include "app/config/built_in_assets.h"
#include "app/config/engine_license.h"
#include "app/config/license_registry.h"
#include "app/container/container_entries.h"
#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/report/report_entries.h"
#include "app/shell/overlay_host.h"
#include "app/theme/qox_theme.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/localizations_of.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

// Fixed height of the text view in pixels; a longer licence scrolls inside it.
constexpr int kTextHeight = 420;

// The text goes in as plain text, so characters such as < in a licence are shown as they are. The
// transparent base colour lets the sheet behind show through.
QWidget* licenceText(const QString& text) {
  auto* view = new QPlainTextEdit;
  view->setObjectName(QStringLiteral("license-text"));
  view->setReadOnly(true);
  view->setPlainText(text);
  view->setFrameShape(QFrame::NoFrame);
  view->setFont(qoxTextStyle(13).font());
  view->setFixedHeight(kTextHeight);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, qoxTheme().colorScheme.onSurfaceMuted());
  view->setPalette(palette);
  return view;
}

// Does nothing when the context has no overlay host. The sheet is passed as a factory, so in that
// case no widget is made and none is left without an owner.
void openSheet(QWidget& context, std::function<QWidget*()> make) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return;
  QPointer<OverlayHost> alive(host);
  runUnawaited(
      [alive, make = std::move(make)]() -> QCoro::Task<> {
        if (!alive) co_return;
        OverlayOptions options;
        options.kind = OverlayKind::sheet;
        auto showing =
            alive->show([make](const OverlayHost::Handle&) { return make(); }, std::move(options));
        co_await showing;
      },
      QStringLiteral("menu: the licences page failed: "));
}

}  // namespace

QString licenseNotice(const AppLocalizations& l) {
  return l.pick(
             "QOX includes a modified sing-box engine distributed under GNU GPL v3 or later. "
             "Its source, our patches and the build script: ",
             "QOX включает изменённый движок sing-box, который распространяется по лицензии "
             "GNU GPL v3 или более поздней. Его исходники, наши патчи и скрипт сборки: ") +
         engineSourceUrl();
}

// qVersion() gives the Qt version running now, not the one compiled against. Each licence text is
// appended only if its asset is found, so the entry holds at least the opening sentence.
LicenseEntry toolkitLicense() {
  QString text = QStringLiteral(
                     "The app is built with Qt %1, used under the GNU Lesser General Public "
                     "License version 3.")
                     .arg(QString::fromLatin1(qVersion()));
  if (const auto lgpl = builtInAsset(QStringLiteral("assets/licenses/LGPL-3.0.txt"))) {
    text += QStringLiteral("\n\n") + QString::fromUtf8(*lgpl);
  }
  // LGPL 3 is written as additional terms on top of GPL 3, so both texts are needed to read it in
  // full.
  if (const auto gpl = builtInAsset(QStringLiteral("assets/licenses/GPL-3.0.txt"))) {
    text += QStringLiteral("\n\n") + QString::fromUtf8(*gpl);
  }
  return {{QStringLiteral("Qt")}, text};
}

LicensesPage::LicensesPage(AppContainer& ref, QWidget* parent) : LocalizedSheet(parent), _ref(ref) {
  setObjectName(QString::fromLatin1(kKey));
  LicenseRegistry::Collected collected = licenseRegistryProvider(_ref).collect();
  // A failed entry costs only a log line; the collected ones are still listed.
  for (const QString& failure : collected.failures) {
    qDebug().noquote() << QStringLiteral("licenses: an entry failed: ") + failure;
  }
  _entries = std::move(collected.entries);
  _entries.push_back(toolkitLicense());
  rebuild();
}

SheetFrame* LicensesPage::build() {
  const AppLocalizations& l = localizationsOf(*this);
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  std::vector<QWidget*> body;
  auto* name = new StyledLabel(QStringLiteral("QOX"), qoxHeadingStyle(18));
  name->setObjectName(QStringLiteral("licenses-app-name"));
  body.push_back(name);
  auto* version = new StyledLabel(
      QStringLiteral("%1 (%2)").arg(appVersionProvider(_ref)).arg(appBuildProvider(_ref)),
      qoxTextStyle(13, {.color = colors.onSurfaceMuted()}));
  version->setObjectName(QStringLiteral("licenses-app-version"));
  body.push_back(version);
  auto* legal = new StyledLabel(licenseNotice(l), qoxTextStyle(13, {.color = colors.onSurface}));
  legal->setObjectName(QStringLiteral("licenses-legal"));
  legal->setWordWrap(true);
  legal->setContentsMargins(0, 8, 0, 8);
  body.push_back(legal);
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    // The row keeps the index, not a pointer; _entries does not change after the constructor, so
    // the index stays valid.
    auto* row = new IosSheetAction(_entries[i].packages.join(QStringLiteral(", ")),
                                   [this, i] { _openEntry(_entries[i]); });
    row->setObjectName(QStringLiteral("license-entry"));
    body.push_back(row);
  }
  return new SheetFrame(l.pick("Licenses", "Лицензии"), body, false, QString::fromLatin1(kKey));
}

void LicensesPage::_openEntry(const LicenseEntry& entry) {
  // Captured by value: the text must not depend on the page, which owns the entry, still being
  // there when the sheet is made.
  openSheet(*this, [entry] {
    return new SheetFrame(entry.packages.join(QStringLiteral(", ")), {licenceText(entry.text)},
                          true, QStringLiteral("license-text-sheet"));
  });
}

void showLicensesPage(AppContainer& ref, QWidget& context) {
  openSheet(context, [&ref] { return new LicensesPage(ref); });
}

}  // namespace qox::app
