#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/container/self_disposing_entry.h"
#include "app/report/diag_report_notifier.h"
#include "app/report/diag_result.h"
#include "core/runtime/subscription.h"

class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class AppContainer;
class AppLocalizations;
class QoxButton;
class ReportBackButton;
class ReportCommentField;
class ReportDisclosure;
class ReportNote;
class ReportSendButton;
class StyledLabel;

// The page "Report a problem": an optional comment, the list of what a report holds and never
// holds, and the send button with the outcome under it: the report number once sent, or a
// failure text with "Try again" and, where the saved attempt may be replaced, "New report". It
// holds the report state for as long as it is shown and watches it and the online flag; the
// comment and the open flag of the list live as long as the page.
class ReportScreen : public QWidget {
  Q_OBJECT

 public:
  // Holds `report` (the container's diagReportProvider) while it lives; `close` ends the page
  // (the back button).
  ReportScreen(AppContainer& ref, Lease<DiagReportNotifier> report, std::function<void()> close,
               QWidget* parent = nullptr);
  ~ReportScreen() override;

  // The failure text of a refusal; a network failure reads differently while offline.
  static QString failureText(const AppLocalizations& l10n, DiagRefusal refusal, bool online);

  DiagReportNotifier& report() const { return *_report; }
  ReportCommentField* commentField() const { return _comment; }
  bool expanded() const { return _expanded; }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _render();
  void _send();
  void _toggle();
  void _startNewReport();
  void _fitPadding();
  static QCoro::Task<> _newReport(std::shared_ptr<DiagReportNotifier> report,
                                  QPointer<ReportScreen> screen);

  AppContainer& _ref;
  std::function<void()> _close;
  Lease<DiagReportNotifier> _report;
  bool _expanded = false;

  QScrollArea* _area = nullptr;
  QWidget* _content = nullptr;
  QVBoxLayout* _outside = nullptr;
  QVBoxLayout* _layout = nullptr;
  ReportBackButton* _back = nullptr;
  StyledLabel* _title = nullptr;
  StyledLabel* _lead = nullptr;
  StyledLabel* _fieldLabel = nullptr;
  ReportCommentField* _comment = nullptr;
  ReportDisclosure* _disclosure = nullptr;
  ReportNote* _note = nullptr;
  ReportSendButton* _sendButton = nullptr;
  QoxButton* _newReportButton = nullptr;

  core::Subscription _stateChanges;
  core::Subscription _onlineChanges;
  core::Subscription _motionChanges;
};

}  // namespace qox::app
