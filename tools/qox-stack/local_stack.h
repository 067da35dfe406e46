#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/standins/account-service/account_service_standin.h"
#include "tests/standins/diag-service/diag_service.h"
#include "tests/support/test_https_server.h"
#include "tools/qox-stack/stack_catalog.h"
#include "tools/qox-stack/stack_state.h"

namespace qox::tools {

// The local service stack, on 127.0.0.1 at the state's ports, every host under the state's
// root:
//   site     https://localhost:SITE/api/account/android/...   the account service
//   catalog  https://localhost:CATALOG/app/KEY                a signed catalog for any access key
//            https://localhost:CATALOG/app/diag/KEY           the diagnostics endpoint
//   release  https://localhost:RELEASE/releases/...           the offered installer
// Reports it takes are written to reports/ID.json in the state folder (0600); what the account
// service keeps (accounts with their keys and legal receipts, sessions, key changes and
// deletions) is saved in accounts.json there (0600) after each change and read back at the
// next start. Runs on the thread's Qt event loop.
class LocalStack {
 public:
  // Listens at once; throws std::runtime_error when a port is taken or the saved accounts do
  // not read.
  explicit LocalStack(const StackState& state);
  ~LocalStack();
  LocalStack(const LocalStack&) = delete;
  LocalStack& operator=(const LocalStack&) = delete;

  QUrl siteUrl() const;
  QUrl catalogBase() const;
  QUrl releaseHostUrl() const;
  std::filesystem::path accountsFile() const { return _state.folder() / "accounts.json"; }

  // From now on the catalog carries a release document for this build, whose installer is
  // the file's bytes served by the release host. Throws when the file cannot be read.
  void offerRelease(std::int64_t build, const std::string& version,
                    const std::filesystem::path& installer);
  // The catalog carries no release from now on.
  void withdrawRelease();
  const std::optional<StackRelease>& release() const { return _release; }

  testing::AccountServiceStandIn& accounts() { return _accounts; }
  testing::DiagService& diagnostics() { return _diagnostics; }
  testing::TestHttpsServer& releaseHost() { return _releaseHost; }

  // Called with ("sign-in" or "key-change", e-mail, code) for each code the account service
  // e-mails, and with each report as it is written (its id and file).
  std::function<void(const std::string&, const std::string&, const std::string&)> onCode;
  std::function<void(const QString& id, const std::filesystem::path& file)> onReport;

 private:
  testing::TestHttpAnswer _catalogAnswer(const testing::TestHttpRequest& request) const;
  void _keepReport(const testing::DiagStoredReport& report);
  void _saveAccounts();

  const StackState& _state;
  StackCatalog _catalog;
  testing::AccountServiceStandIn _accounts;
  testing::DiagService _diagnostics;
  testing::TestHttpsServer _releaseHost;
  std::optional<StackRelease> _release;
  // The accounts' text as accounts.json holds it.
  std::string _savedAccounts;
};

}  // namespace qox::tools
