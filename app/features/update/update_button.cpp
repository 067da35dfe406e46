/*
 * Keeps a button's label, enabled state and click action in step with two observed sources, the
 * update flow and the update check. A change in either one runs _refresh(), which rebuilds the
 * stored description that a click later reads.
 */
#include "app/features/update/update_button.h"

#include <QEvent>

#include "app/feature_records/feature_entries.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "app/views/localizations_of.h"

namespace qox::app {

UpdateButton::UpdateButton(AppContainer& ref, QWidget* parent)
    : QoxButton(ButtonKind::outlined, QString(), parent), _ref(ref) {
  setObjectName(QString::fromLatin1(kKey));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_description.action) _description.action();
  });
  _flow = updateFlowProvider(ref).state().listen([this](const UpdateFlow&) { _refresh(); });
  _check = appUpdateProvider(ref).listen([this](const AppUpdatePtr&) { _refresh(); });
  _refresh();
}

UpdateButton::~UpdateButton() {
  // The callbacks capture this and must not run once the members are gone.
  _flow.cancel();
  _check.cancel();
}

void UpdateButton::_refresh() {
  _description = _describe(localizationsOf(*this), updateFlowProvider(_ref).flow(), _ref);
  setText(_description.actionLabel.value_or(_description.message));
  const AppUpdatePtr& latest = appUpdateProvider(_ref).get();
  // Without a release the idle flow still supplies a label and an action, so the check's result is
  // tested too; latest may be null.
  setEnabled(latest && latest->release && _description.action);
  updateGeometry();
}

void UpdateButton::changeEvent(QEvent* event) {
  QoxButton::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) _refresh();
}

}  // namespace qox::app
