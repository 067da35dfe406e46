#pragma once

#include <optional>

#include "app/features/update/update_description.h"
#include "app/views/qox_button.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;

// The outlined button under the help text when this version must be updated: it names the
// update flow's next step ("Update", "Install", "Try again"), or what the flow is doing while
// there is no step, and runs that step. It is enabled only while the update check holds a
// release and the flow has a step to take.
class UpdateButton : public QoxButton {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "update-button";

  explicit UpdateButton(AppContainer& ref, QWidget* parent = nullptr);
  ~UpdateButton() override;

  const UpdateDescription& description() const { return _description; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _refresh();

  AppContainer& _ref;
  UpdateDescription _description;
  core::Subscription _flow;
  core::Subscription _check;
};

}  // namespace qox::app
