#include "app/features/home/home_scene.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/theme/text_style.h"

namespace qox::app {

namespace {

// The label's style: the heading style, one size larger with an issue, made smaller (down to
// kMinLabelSize) until the text fits the width on its one line.
TextStyle labelStyle(bool issue, double opacity, const QString& text = {}, int width = -1) {
  double size = HomeScene::kLabelSize + (issue ? 1 : 0);
  TextStyle style = qoxHeadingStyle(size);
  while (width >= 0 && size > HomeScene::kMinLabelSize &&
         QFontMetricsF(style.font()).horizontalAdvance(text) > width) {
    size -= 0.5;
    style = qoxHeadingStyle(size);
  }
  QColor color = style.color;
  color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return style.withColor(color);
}

}  // namespace

HomeScene::HomeScene(core::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      _orb(new OrbScene(scheduler, this)),
      _label(new StyledLabel(labelStyle(false, 1), this)) {
  setObjectName(QStringLiteral("home-scene"));
  _label->setObjectName(QStringLiteral("home-orb-label"));
  _label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  _label->setMaxLines(1);
  _label->setWordWrap(false);
  // The ball is drawn over the label's line where its glow reaches down.
  _orb->raise();
}

void HomeScene::setFields(const HomeView& view, HomeSceneFields fields) {
  OrbSceneFields orb;
  orb.state = view.state;
  orb.connecting = view.kind ? *view.kind == PendingKind::connecting
                             : view.state == core::TunnelState::connecting;
  orb.motion = fields.motion;
  orb.label = view.ballLabel();
  orb.onTap = std::move(fields.onBallTap);
  orb.live = fields.live;
  orb.reveal = fields.ringProgress;
  _orb->setSide(OrbScene::sideFor(fields.orbWidth));
  _orb->setFields(std::move(orb));

  _hasIssue = view.issue.has_value();
  _detailsOpacity = fields.detailsOpacity;
  _label->setText(view.label());
  _place();
  // The reveal sets the fields on every frame; the layout around hears only of a new size.
  if (sizeHint() != _placedHint) {
    _placedHint = sizeHint();
    updateGeometry();
  }
}

QRectF HomeScene::squareRect() const { return _orb->sceneRect().translated(_orb->pos()); }

int HomeScene::_labelHeight() const {
  // The line of the label's full size, whatever smaller size fits the width: the scene's height
  // does not change with its width.
  return static_cast<int>(std::ceil(labelStyle(_hasIssue, 1).lineHeight()));
}

QSize HomeScene::sizeHint() const {
  const QSize orb = _orb->sizeHint();
  return QSize(orb.width(), orb.height() - _orb->bleed() + _labelHeight());
}

void HomeScene::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void HomeScene::_place() {
  const QSize orb = _orb->sizeHint();
  _orb->setGeometry((width() - orb.width()) / 2, 0, orb.width(), orb.height());
  const int below = _orb->bleed() + static_cast<int>(std::ceil(_orb->side()));
  _label->setTextStyle(labelStyle(_hasIssue, _detailsOpacity, _label->text(), width()));
  _label->setGeometry(0, below, width(), _labelHeight());
}

}  // namespace qox::app
