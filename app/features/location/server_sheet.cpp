/*
 * Builds and runs the sheet in which the user picks an exit location. Subscription, preferences,
 * automatic exit and backup route are each listened to, and a change in one of them rebuilds the
 * whole content from the current state rather than patching rows. A refresh and a tapped row run
 * as coroutines that may outlast the widget, so after a wait they check a guarded pointer and
 * whether the sheet is still open before touching it. Replaced views are hidden first and deleted
 * later, which is why focus is carried over by key and lookups pass over hidden views.
 */
#include "app/features/location/server_sheet.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/container/app_container.h"
#include "app/container/run_unawaited.h"
#include "app/features/location/favorite_star.h"
#include "app/features/location/location_choice.h"
#include "app/features/location/location_title.h"
#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations.h"
#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/shell/overlay_host.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/auto_exit_location.h"
#include "app/supervision/supervision_entries.h"
#include "app/supervision/watchdog_fallback_notifier.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_scale.h"
#include "app/tunnel/tunnel_controller.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/country_flag.h"
#include "app/views/ios_floating_sheet.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/sheet_frame.h"
#include "app/views/sheet_row.h"
#include "app/views/styled_label.h"
#include "app/views/svg_images.h"
#include "core/runtime/domain_error.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

namespace {

constexpr const char* kAuto = "auto";
// The property that names what a focusable view of the sheet stands for, so the focus finds
// its twin after the content is built again.
constexpr const char* kFocusKey = "focusKey";
constexpr double kBodyTextSize = 14;

using core::SubscriptionPhase;

// The phases in which the sheet offers no choice.
bool blocked(SubscriptionPhase phase) {
  // Phases not listed, ready among them, take the default and show the rows; a phase added to the
  // enum does so too until it is listed here.
  switch (phase) {
    case SubscriptionPhase::inactive:
    case SubscriptionPhase::rejected:
    case SubscriptionPhase::deviceLimit:
    case SubscriptionPhase::deleting:
    case SubscriptionPhase::empty:
    case SubscriptionPhase::storageFailure:
      return true;
    default:
      return false;
  }
}

// The automatic row's leading view: the lightning bolt in the accent colour, centred in a box
// of a flag's width, so the titles of all rows line up.
class BoltBox final : public QWidget {
 public:
  static constexpr QSize kBox{27, 20};
  static constexpr double kIconSize = 20;

  explicit BoltBox(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("server-sheet-bolt"));
    setFixedSize(kBox);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPixmap icon =
        iconPixmap(QoxIcon::flash, kIconSize, devicePixelRatioF(), qoxTheme().colorScheme.secondary);
    if (icon.isNull()) return;
    // The size is in logical pixels: a 40 px pixmap with a ratio of 2 counts as 20, which leaves
    // (27 - 20) / 2 = 3.5 on either side and 0 above and below.
    const QSizeF size = icon.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       icon);
  }
};

// The label has no parent yet; the layout it is added to gives it one. Word wrap makes its height
// depend on the width, which the sheet's own height calculation has to follow.
StyledLabel* bodyText(const QString& text, const QString& name) {
  auto* label = new StyledLabel(text, qoxTextStyle(kBodyTextSize));
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

std::vector<std::string> toStrings(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& item : list) out.push_back(item.toStdString());
  return out;
}

// Remembers how each watched view last got the focus, so a rebuilt twin gets it the same way
// (a keyboard user keeps the focus ring; a mouse user gets none).
class FocusReasonRecorder final : public QObject {
 public:
  explicit FocusReasonRecorder(QObject* parent) : QObject(parent) {}
  Qt::FocusReason last = Qt::OtherFocusReason;

 protected:
  // Returning false lets the event go on to the view. Handing focus to a rebuilt twin passes
  // `last` back as the reason, so recording that event leaves the value as it was. The sheet
  // itself is not watched, so its holding the focus during a rebuild does not overwrite the value
  // either.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) last = static_cast<QFocusEvent*>(event)->reason();
    return false;
  }
};

// Finds the sheet's one recorder or creates it on first use. The sheet is its parent and so owns
// it, and since the views share it, `last` is the reason of the latest focus among them.
FocusReasonRecorder* recorderOf(QObject* sheet) {
  // The recorder has no meta-object of its own, so a search by type would take any child.
  for (QObject* child : sheet->children()) {
    if (auto* recorder = dynamic_cast<FocusReasonRecorder*>(child)) return recorder;
  }
  return new FocusReasonRecorder(sheet);
}

void watchFocus(QWidget* view, const QString& key, QObject* sheet) {
  view->setProperty(kFocusKey, key);
  view->installEventFilter(recorderOf(sheet));
}

}  // namespace

ServerSheetBody::ServerSheetBody(AppContainer& ref, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _close(std::move(close)),
      _autoExit(autoExitLocationProvider(ref)) {
  setObjectName(QStringLiteral("server-sheet"));
  setMaximumWidth(IosFloatingSheet::kMaxWidth);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // The frame and its content must exist before the listeners below are registered, because they
  // all rebuild into them. The listeners ignore the value they are given: _buildContent reads
  // everything again from the providers, so the order in which they fire does not matter.
  _buildFrame();
  _onSnapshot = subscriptionSnapshotProvider(ref).listen(
      [this](const core::SubscriptionSnapshotRef&) { _buildContent(); });
  _onPrefs = userPrefsProvider(ref).listen([this](const core::UserPrefs&) { _buildContent(); });
  _onAutoExit = _autoExit->value().listen(
      [this](const std::optional<core::Location>&) { _buildContent(); });
  _onFallback = watchdogFallbackProvider(ref).listen([this](bool) { _buildContent(); });

  // The refresh starts once the step that opened the sheet has returned.
  QPointer<ServerSheetBody> self(this);
  // The posted step can run after the sheet has been destroyed; the guarded pointer is null by
  // then and no refresh starts.
  ref.scheduler().post([self] {
    if (!self) return;
    runUnawaited([self] { return self->refresh(); },
                 QStringLiteral("location sheet: refresh failed: "));
  });
}

// The listeners capture `this`, so they are cancelled while every member still exists.
ServerSheetBody::~ServerSheetBody() {
  _onSnapshot.cancel();
  _onPrefs.cancel();
  _onAutoExit.cancel();
  _onFallback.cancel();
}

// A widget that was never shown is hidden but not explicitly so, and one whose parent is hidden
// does not carry the hidden mark itself; both count as open here, while isVisible() would be false
// for them.
bool ServerSheetBody::_open() const {
  // The overlay layer hides a sheet as it closes it; only that explicit hide counts.
  return !(testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden));
}

QCoro::Task<> ServerSheetBody::refresh() {
  if (_refreshing) co_return;
  _refreshing = true;
  _failed = false;
  // With _failed cleared, this rebuild takes away an earlier failure line while the new attempt
  // runs.
  _buildContent();

  QPointer<ServerSheetBody> self(this);
  core::SubscriptionService& service = subscriptionServiceProvider(_ref);
  // The outcome stays in a local until the check after the wait, since the sheet and its members
  // may be gone when the coroutine resumes. A missing snapshot counts as a failure.
  bool failed = false;
  try {
    co_await service.refresh(kRefreshBudget);
    const core::SubscriptionSnapshotRef now = service.current();
    failed = !now || now->phase() != SubscriptionPhase::ready || now->message().has_value();
  } catch (...) {
    qDebug().noquote() << QStringLiteral("location sheet: refresh failed: ") +
                              QString::fromStdString(core::errorText(std::current_exception()));
    failed = true;
  }
  // A refresh that ends after the sheet has closed changes nothing.
  if (!self || !self->_open()) co_return;
  _failed = failed;
  // Both flags are set before the rebuild, which reads them for the failure line and its button.
  _refreshing = false;
  _buildContent();
}

// The tag is taken by value so that it lives in the coroutine's frame. A rebuild during the wait
// deletes the tapped row together with the callback that held the tag.
QCoro::Task<> ServerSheetBody::_choose(QString tag) {
  QPointer<ServerSheetBody> self(this);
  TunnelController& controller = tunnelControllerProvider(_ref);
  try {
    co_await controller.selectLocation(tag);
  } catch (...) {
    // The choice is saved before anything can fail; the sheet stays open to show it.
    qDebug().noquote() << QStringLiteral("location sheet: selection failed: ") +
                              QString::fromStdString(core::errorText(std::current_exception()));
    co_return;
  }
  // The pointer is tested first, as the other two checks read members. A sheet that was hidden
  // during the wait is not closed a second time.
  if (self && self->_open() && self->_close) self->_close();
}

void ServerSheetBody::_buildFrame() {
  const AppLocalizations& l10n = localizationsOf(*this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("server-sheet-content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // With 58 px left unscaled this is 4.5 * 58 = 261 px; half a row stays in view as the body
  // reaches its limit.
  const double bodyMaxHeight = kRowsShown * TextScale::scale(kRowHeight);

  SheetFrame* previous = _frame;
  // The members point to the new frame and content before _buildContent runs, so the rows go into
  // the new frame and the old one is never filled again.
  _content = content;
  _frame = new SheetFrame(l10n.pick("Choose country", "Выбрать страну"), {content}, false,
                          QString(), bodyMaxHeight, SheetPlatform::desktop, this);
  _frame->setGeometry(rect());
  _frame->show();
  if (previous) {
    previous->hide();
    previous->deleteLater();
  }
  _buildContent();
  updateGeometry();
}

// The subtitle has three forms: "Automatic" while no exit is known, even on the backup route,
// "Automatic · Germany" with an exit, and "Backup route: Germany" when that exit is reached by the
// backup route. The row is returned without a parent and gets one from the column.
QWidget* ServerSheetBody::_autoRowView(bool selected) {
  const AppLocalizations& l10n = localizationsOf(*this);
  const std::optional<core::Location>& exit = _autoExit->value().get();
  QString subtitle = l10n.pick("Automatic", "Автоматически");
  if (exit) {
    const QString country = locationCountry(l10n, *exit);
    if (watchdogFallbackProvider(_ref).onBackupRoute()) {
      subtitle = l10n.pick("Backup route: ", "Запасной канал: ") + country;
    } else {
      subtitle += QString::fromUtf8(" · ") + country;
    }
  }
  auto* row = new SheetRow(SheetRow::Fields{
      .leading = new BoltBox,
      .title = l10n.pick("Best server", "Лучший сервер"),
      .subtitle = subtitle,
      .selected = selected,
      .selectedLabel = l10n.pick("Selected", "Выбрано"),
      .onTap =
          [this] {
            runUnawaited([this] { return _choose(QString::fromLatin1(kAuto)); },
                         QStringLiteral("location sheet: selection failed: "));
          },
      .trailing = nullptr,
      .showSelectedLabel = false,
  });
  row->setObjectName(QStringLiteral("server-sheet-auto"));
  row->setProperty("tag", QString::fromLatin1(kAuto));
  watchFocus(row->button(), QStringLiteral("row:auto"), this);
  return row;
}

// Replaces everything in the column: notes the focus, retires the old views, adds new ones for the
// current phase, returns the focus and has the panel measured again. It does nothing once the
// content widget is gone.
void ServerSheetBody::_buildContent() {
  if (!_content) return;
  QLayout* column = _content->layout();

  // What has the focus now, to give it to its twin afterwards.
  QString focusKey;
  // The window's own focus widget is asked for, not the application's, so the focus is carried
  // over even while another window is active.
  QWidget* focused = window()->focusWidget();
  if (focused && _content->isAncestorOf(focused)) {
    // A view without the property gives an empty key; the sheet then keeps the focus after the
    // rebuild.
    focusKey = focused->property(kFocusKey).toString();
    // Held by the sheet itself meanwhile, so the focus never leaves the sheet while its old
    // views go.
    setFocus(Qt::OtherFocusReason);
  }
  // The old views go once the step that led here has returned: one of them may be the star
  // whose tap is being handled.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* view = item->widget()) {
      view->hide();
      view->deleteLater();
    }
    // takeAt hands the item to the caller, who must delete it. The view it held remains a child of
    // _content until its deferred deletion, so a search among the children can still meet it.
    delete item;
  }

  const AppLocalizations& l10n = localizationsOf(*this);
  const core::SubscriptionSnapshotRef& snapshot = subscriptionSnapshotProvider(_ref).get();
  // No snapshot is treated like the empty phase, so the sheet then shows the notice and no rows.
  const SubscriptionPhase phase = snapshot ? snapshot->phase() : SubscriptionPhase::empty;
  const core::UserPrefs& prefs = userPrefsProvider(_ref).prefs();

  // This branch comes before the failure line, so a blocked phase shows its own notice without
  // "Try again", even after a failed refresh.
  if (blocked(phase)) {
    const QString text = phase == SubscriptionPhase::inactive
                             ? AccessWording(l10n).noAccessText()
                             : l10n.pick("Could not check access", "Не удалось проверить доступ");
    column->addWidget(bodyText(text, QStringLiteral("server-sheet-notice")));
  } else {
    if (_failed) {
      auto* line = new QWidget;
      line->setObjectName(QStringLiteral("server-sheet-failure"));
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 4, 0, 4);
      row->setSpacing(8);
      row->addWidget(bodyText(l10n.pick("Could not load the country list",
                                        "Не удалось загрузить список стран"),
                              QStringLiteral("server-sheet-notice")),
                     1);
      auto* retry = new QoxButton(ButtonKind::text, l10n.pick("Try again", "Повторить"));
      retry->setObjectName(QStringLiteral("server-sheet-retry"));
      retry->setEnabled(!_refreshing);
      QObject::connect(retry, &QAbstractButton::clicked, this, [this] {
        runUnawaited([this] { return refresh(); },
                     QStringLiteral("location sheet: refresh failed: "));
      });
      watchFocus(retry, QStringLiteral("retry"), this);
      row->addWidget(retry, 0, Qt::AlignVCenter);
      column->addWidget(line);
    }

    column->addWidget(_autoRowView(prefs.location() == QLatin1String(kAuto)));

    const core::AppManifest* manifest = snapshot ? snapshot->manifest() : nullptr;
    // Static, so that `all` has a list to refer to when there is no manifest.
    static const std::vector<core::Location> kNone;
    const std::vector<core::Location>& all = manifest ? manifest->locations() : kNone;
    const std::set<std::string> backup = backupRouteTags(manifest);
    const QString selectedLabel = l10n.pick("Selected", "Выбрано");
    // The ordered list is a temporary that lives as long as the loop. The callbacks below outlive
    // it, so they capture copies of the id and the tag, not the location.
    for (const core::Location& location : orderedLocations(all, toStrings(prefs.favorites()))) {
      const QString id = QString::fromStdString(location.id);
      const QString tag = QString::fromStdString(locationTag(location, backup));
      const QString country = locationCountry(l10n, location);
      // Numbers are counted in `all`, the catalog order, not in the order shown. If Frankfurt is
      // listed twice and the second is a favourite, it moves to the top and is still called
      // "Frankfurt 2".
      const std::optional<QString> city = locationCity(l10n, location, all);
      const bool favorite = prefs.favorites().contains(id);
      // Capturing this reference binds the callback to the container rather than to the sheet, so
      // a save still under way does not depend on the sheet. Nothing in the callback changes the
      // star; the preferences listener rebuilds the rows.
      AppContainer& ref = _ref;
      auto* star = new FavoriteStar(
          favorite, city ? country + QStringLiteral(", ") + *city : country, [&ref, id] {
            runUnawaited([&ref, id] { return userPrefsProvider(ref).toggleFavorite(id); },
                         QStringLiteral("location sheet: favourite not saved: "));
          });
      // The prefixes "star:" and "row:" keep the two focusable views of one location apart, so the
      // focus returns to the same one.
      watchFocus(star, QStringLiteral("star:") + id, this);
      auto* row = new SheetRow(SheetRow::Fields{
          .leading = new CountryFlagBox(QString::fromStdString(location.countryCode)),
          .title = country,
          .subtitle = city,
          .selected = prefs.location() == tag,
          .selectedLabel = selectedLabel,
          .onTap =
              [this, tag] {
                runUnawaited([this, tag] { return _choose(tag); },
                             QStringLiteral("location sheet: selection failed: "));
              },
          .trailing = star,
          .showSelectedLabel = true,
      });
      row->setObjectName(QStringLiteral("server-sheet-location"));
      row->setProperty("locationId", id);
      row->setProperty("tag", tag);
      watchFocus(row->button(), QStringLiteral("row:") + id, this);
      column->addWidget(row);
    }
  }

  // Shown now rather than when the layout gets round to it, so the sheet is measured with them.
  for (int i = 0; i < column->count(); ++i) {
    if (QWidget* view = column->itemAt(i)->widget()) view->show();
  }
  if (!focusKey.isEmpty()) {
    for (QWidget* view : _content->findChildren<QWidget*>()) {
      // Old views awaiting deletion carry the same keys but are hidden, so they are passed over.
      // Visibility is tested relative to _content, which also works before the sheet itself is on
      // screen.
      if (!view->isVisibleTo(_content) || view->property(kFocusKey).toString() != focusKey) continue;
      // A disabled twin cannot take the focus, so it stays with the sheet, as it does when no twin
      // exists, for instance after a location left the catalog.
      if (!view->isEnabled()) break;
      view->setFocus(recorderOf(this)->last);
      break;
    }
  }
  // The panel measures its body afresh (its column's cached heights are dropped now, not when
  // the column's turn to lay out comes), and the floating sheet places the panel again; the
  // layer then places the sheet again when its height moved.
  if (QLayout* body = _frame->panel()->bodyArea()->widget()->layout()) body->invalidate();
  _frame->panel()->updateGeometry();
  QCoreApplication::postEvent(_frame->floating(), new QEvent(QEvent::LayoutRequest));
}

SheetRow* ServerSheetBody::autoRow() const {
  if (!_content) return nullptr;
  // After a rebuild the retired row may still be found under the same name; it was hidden
  // explicitly, the current one was shown.
  for (auto* row : _content->findChildren<SheetRow*>(QStringLiteral("server-sheet-auto"))) {
    if (!row->isHidden()) return row;
  }
  return nullptr;
}

std::vector<SheetRow*> ServerSheetBody::locationRows() const {
  std::vector<SheetRow*> rows;
  if (!_content) return rows;
  // The layout holds just the current views, in the order shown, whereas a search among the
  // children would also return retired rows. The name check leaves out the automatic row, which
  // has the same type.
  QLayout* column = _content->layout();
  for (int i = 0; i < column->count(); ++i) {
    auto* row = qobject_cast<SheetRow*>(column->itemAt(i)->widget());
    if (row && row->objectName() == QLatin1String("server-sheet-location")) rows.push_back(row);
  }
  return rows;
}

QWidget* ServerSheetBody::notice() const {
  if (!_content) return nullptr;
  for (auto* label : _content->findChildren<QWidget*>(QStringLiteral("server-sheet-notice"))) {
    // The failure text sits inside a line widget, and retiring that line hides the line and not
    // the label, so the parent is checked as well. The notice of a blocked phase stands directly
    // in the column and is hidden itself.
    if (!label->isHidden() && !label->parentWidget()->isHidden()) return label;
  }
  return nullptr;
}

QWidget* ServerSheetBody::retryButton() const {
  if (!_content) return nullptr;
  for (auto* button : _content->findChildren<QWidget*>(QStringLiteral("server-sheet-retry"))) {
    // Only the line around the button is hidden when it is retired, so the button's own state
    // would not tell an old one from the current one.
    if (!button->parentWidget()->isHidden()) return button;
  }
  return nullptr;
}

QSize ServerSheetBody::sizeHint() const {
  const QSize frame = _frame->sizeHint();
  // The height is worked out for the frame's preferred width, because wrapped text needs more
  // lines as the width shrinks.
  return QSize(frame.width(), heightForWidth(frame.width()));
}

QSize ServerSheetBody::minimumSizeHint() const { return QSize(0, 0); }

int ServerSheetBody::heightForWidth(int width) const { return _frame->heightForWidth(width); }

void ServerSheetBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The sheet has no layout of its own, so the frame is resized by hand here.
  _frame->setGeometry(rect());
}

void ServerSheetBody::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The title and every text follow the view's language.
  if (event->type() == QEvent::LocaleChange && _frame) _buildFrame();
}

bool ServerSheetBody::event(QEvent* event) {
  // A frame that asks for another height asks the layer that holds the sheet.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

QCoro::Task<> showServerSheet(OverlayHost& host, AppContainer& ref,
                              std::optional<std::uint64_t> page) {
  OverlayOptions options;
  options.kind = OverlayKind::sheet;
  options.page = page;
  // The builder wires the sheet's close callback to the overlay's handle, captured by value so
  // that it stays usable after the builder returns. The container is captured by reference and has
  // to outlive the sheet.
  auto shown = host.show(
      [&ref](const OverlayHost::Handle& handle) {
        return new ServerSheetBody(ref, [handle] { handle.close(); });
      },
      std::move(options));
  co_await shown;
}

QCoro::Task<> showServerSheet(QWidget& context, AppContainer& ref,
                              std::optional<std::uint64_t> page) {
  // The context is read only here, before the first wait; from then on the coroutine works with
  // the host.
  OverlayHost* host = OverlayHost::of(context);
  if (!host) {
    qDebug().noquote() << QStringLiteral("location sheet: no overlay layer to open it in");
    co_return;
  }
  co_await showServerSheet(*host, ref, page);
}

}  // namespace qox::app
