#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "app/features/home/home_view.h"
#include "app/features/home/orb_scene.h"
#include "app/views/styled_label.h"

namespace qox::app {

// What the home screen hands its orb area besides the view model.
struct HomeSceneFields {
  // The width the home screen gives the scene; the square is at most OrbScene::kMaxSide.
  double orbWidth = OrbScene::kMaxSide;
  bool motion = true;
  std::function<void()> onBallTap;
  // False while the entry animation shows its own ball.
  bool live = true;
  double ringProgress = 1;
  double detailsOpacity = 1;
};

// The orb area of the home screen: the ball scene with its square centred at the top, and
// under the square, across the area's whole width, the orb label in the heading style (one
// size larger when there is an issue, smaller when its one line would not fit the width) faded
// by the details opacity. The scene's glow reaches
// past its square, so the square starts squareTop() below the area's top edge.
class HomeScene : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kLabelSize = 20;
  static constexpr double kMinLabelSize = 17;

  explicit HomeScene(core::Scheduler& scheduler, QWidget* parent = nullptr);

  void setFields(const HomeView& view, HomeSceneFields fields);

  OrbScene* orb() const { return _orb; }
  StyledLabel* label() const { return _label; }
  // The scene's square in this widget's coordinates.
  QRectF squareRect() const;
  int squareTop() const { return _orb->bleed(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _place();
  int _labelHeight() const;

  OrbScene* _orb;
  StyledLabel* _label;
  double _detailsOpacity = 1;
  bool _hasIssue = false;
  QSize _placedHint;
};

}  // namespace qox::app
