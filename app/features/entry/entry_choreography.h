#pragma once

#include <QPointF>

namespace qox::app {

// A ball's width and height factors: above 1 wider or taller, below 1 narrower or lower.
struct SquashFactors {
  double width = 1;
  double height = 1;
  friend bool operator==(const SquashFactors&, const SquashFactors&) = default;
};

// The path of the entry ball on its 2 s timeline, as pure functions of the progress t (0 to
// 1): a fall onto the target, two bounces (28 px, then 12 px) with a squash at each landing,
// and a rest from 0.845 on. Positive y points down.
namespace EntryChoreography {

// Where the landings are and how hard they squash.
inline constexpr double kFallEnd = 0.4;
inline constexpr double kFirstPeak = 0.535;
inline constexpr double kSecondLanding = 0.67;
inline constexpr double kSecondPeak = 0.7575;
inline constexpr double kRest = 0.845;
inline constexpr double kFirstBounce = 28;
inline constexpr double kSecondBounce = 12;
inline constexpr double kFirstSquash = 0.04;
inline constexpr double kSecondSquash = 0.03;

// The offset of the ball's centre from its start centre at t, for the distance delta from the
// start centre to the end centre.
QPointF dropOffset(QPointF delta, double t);

// The ball's width and height factors at t; (1, 1) away from the two landings' squashes.
SquashFactors squashAt(double t);

// The share of the way from the start size to the end size at t: the ball reaches the target's
// size when it comes to rest.
double sizeProgress(double t);

// The three easing curves of the path (CSS cubic-bezier): the fall, easing out of a landing,
// easing into one.
double fall(double u);
double easeOut(double u);
double easeIn(double u);

}  // namespace EntryChoreography

}  // namespace qox::app
