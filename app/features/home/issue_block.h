#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/tunnel/connect_failure.h"
#include "app/tunnel/home_issue.h"

class QVBoxLayout;

namespace qox::app {

class AppContainer;
class AppLocalizations;
class ContactLine;
class StyledLabel;
class UpdateButton;

// The help under the ball for the home screen's current issue: a short, centred, dimmed text
// of what to do, followed by the support hint when the service could not be reached and by the
// update button when this version must be updated. Without help for the issue it is empty and
// takes no room; while a home action runs (hidden) it takes no room either, but keeps its views
// as they are, so they come back unchanged.
class IssueBlock : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "issue-block";
  static constexpr int kTextWidth = 280;

  // What the user can do about the issue (line breaks as "\n"); none without an issue, and for
  // the issues that need nothing of the user (reconnecting, an unavailable server). A failed
  // connection whose engine ended by itself tells the engine's own text instead: another
  // country cannot help there, and the text names the engine's log.
  static std::optional<QString> helpText(const AppLocalizations& l10n,
                                         std::optional<HomeIssue> issue,
                                         const std::optional<QString>& engineText = std::nullopt);
  // The engine's own text of a connect failure whose sing-box ended by itself while starting;
  // none for any other failure.
  static std::optional<QString> engineText(const std::optional<ConnectFailure>& failure);

  IssueBlock(AppContainer& ref, std::optional<HomeIssue> issue, bool hidden,
             QWidget* parent = nullptr);

  // New values from the home screen.
  void setIssue(std::optional<HomeIssue> issue, bool hidden,
                std::optional<QString> engineText = std::nullopt);

  std::optional<HomeIssue> issue() const { return _issue; }
  bool hidden() const { return _hidden; }
  // The column of the help and what follows it; hidden while there is nothing to show.
  QWidget* column() const { return _column; }
  StyledLabel* helpLabel() const { return _help; }
  // Null until the issue first asks for them.
  ContactLine* contactLine() const { return _contact; }
  UpdateButton* updateButton() const { return _update; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  // A view placed under the column's last one, the gap above it.
  QWidget* _slot(QVBoxLayout& column, QWidget* view, int gap, Qt::Alignment alignment);

  AppContainer& _ref;
  std::optional<HomeIssue> _issue;
  bool _hidden = false;
  std::optional<QString> _engineText;
  QWidget* _column;
  StyledLabel* _help;
  ContactLine* _contact = nullptr;
  QWidget* _contactSlot = nullptr;
  UpdateButton* _update = nullptr;
  QWidget* _updateSlot = nullptr;
};

}  // namespace qox::app
