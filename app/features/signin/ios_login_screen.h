#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include "app/features/signin/ios_login_screen_state.h"

class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace qox::app {

class AppContainer;
class ConsentRow;
class InlineLink;
class LanguagePair;
class LiveRegion;
class LoginField;
class QoxButton;
class QoxWordmark;
class StyledLabel;

// The full-window screen of "/ios/login" and, with legal set, "/native/legal": the language
// pair at the top left, and under it a scrolling column, centred and at most 456 px wide, that
// stands lower on tall windows. The column holds the wordmark, the title, the account's
// notices, the e-mail field (or, on the code step, where the code went and the code field), the
// consent row with the two document links, the update and error notices and the buttons. All
// it shows comes from its IosLoginScreenState, rebuilt on every change and every second while
// it is shown.
class IosLoginScreen : public QWidget, public IosLoginScreenState::View {
  Q_OBJECT

 public:
  static constexpr int kMaxColumnWidth = 456;
  static constexpr int kCodeLength = 6;

  IosLoginScreen(AppContainer& ref, bool legal, QWidget* parent = nullptr);
  ~IosLoginScreen() override;

  IosLoginScreenState& state() { return *_state; }

  LanguagePair* languagePair() const { return _pair; }
  StyledLabel* title() const { return _title; }
  LoginField* emailField() const { return _email; }
  LoginField* codeField() const { return _code; }
  StyledLabel* codeLine() const { return _codeLine; }
  ConsentRow* consentRow() const { return _consent; }
  InlineLink* termsLink() const { return _terms; }
  InlineLink* privacyLink() const { return _privacy; }
  StyledLabel* updateNotice() const { return _update; }
  LiveRegion* errorNotice() const { return _error; }
  // The button of an action; null when the screen has none for it now.
  QoxButton* button(IosLoginAction action) const;
  // The buttons shown, top first.
  std::vector<QoxButton*> shownButtons() const;
  // The column of the screen's content (at most 456 px wide).
  QWidget* column() const { return _panel; }

  // View.
  void rebuild() override;
  void focusEmail() override;
  void focusCode() override;
  const AppLocalizations& localizations() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build();
  void _press(IosLoginAction action);
  void _openDocument(const QString& name);
  void _placeColumn();

  AppContainer& _ref;
  std::unique_ptr<IosLoginScreenState> _state;
  bool _rebuilding = false;

  LanguagePair* _pair = nullptr;
  QScrollArea* _area = nullptr;
  QVBoxLayout* _columnLayout = nullptr;
  QSpacerItem* _topSpace = nullptr;
  QWidget* _panel = nullptr;
  QoxWordmark* _wordmark = nullptr;
  StyledLabel* _title = nullptr;
  StyledLabel* _deleted = nullptr;
  StyledLabel* _pending = nullptr;
  LoginField* _email = nullptr;
  StyledLabel* _codeLine = nullptr;
  LoginField* _code = nullptr;
  QWidget* _consentBlock = nullptr;
  ConsentRow* _consent = nullptr;
  InlineLink* _terms = nullptr;
  InlineLink* _privacy = nullptr;
  StyledLabel* _update = nullptr;
  LiveRegion* _error = nullptr;
  QoxButton* _primary = nullptr;
  std::map<IosLoginAction, QoxButton*> _textButtons;
  IosLoginAction _primaryAction = IosLoginAction::send;
  QPointer<QWidget> _refocus;
};

}  // namespace qox::app
