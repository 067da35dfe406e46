#pragma once

#include <QUrl>

#include <functional>

namespace qox::app {

// Opens addresses outside the app with the system's handler (the default browser for https).
// Addresses reach it from the catalog and from build settings, so only https pages with a host
// are handed on; file and other local or unknown schemes are refused. The system call itself is
// injected: the widget layer passes QDesktopServices::openUrl, tests a recorder.
class ExternalOpener {
 public:
  // Opens the address; answers whether it was opened.
  using SystemOpener = std::function<bool(const QUrl&)>;

  explicit ExternalOpener(SystemOpener systemOpener);

  // Whether the address may be opened: a valid https URL with a host.
  static bool isOpenable(const QUrl& uri);

  // Hands an openable address to the system; answers whether it was opened. A refused address,
  // or a system call that fails or throws, answers false.
  bool openExternal(const QUrl& uri) const;

 private:
  SystemOpener _systemOpener;
};

}  // namespace qox::app
