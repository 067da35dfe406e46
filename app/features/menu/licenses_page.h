#pragma once

#include <QString>

#include <vector>

#include "app/config/license_entry.h"
#include "app/features/menu/localized_sheet.h"

class QWidget;

namespace qox::app {

class AppContainer;
class AppLocalizations;

// The app's legal text on the licences page: the notice of the modified sing-box with the
// address of its source.
QString licenseNotice(const AppLocalizations& l);

// The toolkit's own licence entry: Qt under the GNU LGPL version 3.
LicenseEntry toolkitLicense();

// The page of open-source licences: the application name "QOX", its version and the licence
// notice, then one row per licence entry (the registry's, then the toolkit's); a row opens
// that licence's text in a sheet over the page. Entries whose texts cannot be read are left
// out.
class LicensesPage : public LocalizedSheet {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "licenses-page";

  explicit LicensesPage(AppContainer& ref, QWidget* parent = nullptr);

  const std::vector<LicenseEntry>& entries() const { return _entries; }

 protected:
  SheetFrame* build() override;

 private:
  void _openEntry(const LicenseEntry& entry);

  AppContainer& _ref;
  std::vector<LicenseEntry> _entries;
};

// Opens the licences page over the view's window; it closes like any sheet.
void showLicensesPage(AppContainer& ref, QWidget& context);

}  // namespace qox::app
