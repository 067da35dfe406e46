/*
 * Turns one progress value into the ball's offset, its squash and its share of the size change,
 * three results the caller combines into a box. No call depends on an earlier one, so t may jump
 * or run backwards. Offset and squash share the landing times, which keeps the deformation in step
 * with the contact.
 */
#include "app/features/entry/entry_choreography.h"

#include <QEasingCurve>

#include <algorithm>
#include <array>

#include "app/theme/animation_controller.h"

namespace qox::app::EntryChoreography {

namespace {

// Starts at rest and is fastest at the end, so the ball meets the ground at speed. The curve is
// built on first use and then shared.
const QEasingCurve& fallCurve() {
  static const QEasingCurve curve = cubicBezier(0.23, 0, 0.61, 0);
  return curve;
}

const QEasingCurve& easeOutCurve() {
  static const QEasingCurve curve = cubicBezier(0.5, 1, 0.89, 1);
  return curve;
}

// The point mirror of easeOutCurve: its control points are 1 minus the other's, in reverse order.
// The way down from a peak therefore mirrors the way up.
const QEasingCurve& easeInCurve() {
  static const QEasingCurve curve = cubicBezier(0.11, 0, 0.5, 0);
  return curve;
}

double clamp01(double u) { return std::clamp(u, 0.0, 1.0); }

SquashFactors mix(SquashFactors from, SquashFactors to, double k) {
  return {from.width + (to.width - from.width) * k, from.height + (to.height - from.height) * k};
}

struct Impact {
  double time;
  double amount;
};

// squashAt takes the first matching window, so the windows must not overlap: they run from 0.38 to
// 0.48 and from 0.65 to 0.75.
constexpr std::array<Impact, 2> kImpacts{
    {{kFallEnd, kFirstSquash}, {kSecondLanding, kSecondSquash}}};
constexpr double kLeadIn = 0.02;
constexpr double kPhase = 0.04;

}  // namespace

double fall(double u) { return fallCurve().valueForProgress(clamp01(u)); }
double easeOut(double u) { return easeOutCurve().valueForProgress(clamp01(u)); }
double easeIn(double u) { return easeInCurve().valueForProgress(clamp01(u)); }

// Each bounce uses one duration for rise and descent, so its peak must lie midway between the
// contacts: 0.4, 0.535 and 0.67 give two parts of 0.135. At 0.535 the result is delta raised by
// the full 28.
QPointF dropOffset(QPointF delta, double t) {
  if (t <= 0) return {0, 0};
  if (t <= kFallEnd) return delta * fall(t / kFallEnd);
  const double firstHalf = kFirstPeak - kFallEnd;
  const double secondHalf = kSecondPeak - kSecondLanding;
  if (t <= kFirstPeak)
    return delta - QPointF(0, kFirstBounce * easeOut((t - kFallEnd) / firstHalf));
  if (t <= kSecondLanding) {
    return delta - QPointF(0, kFirstBounce * (1 - easeIn((t - kFirstPeak) / firstHalf)));
  }
  if (t <= kSecondPeak) {
    return delta - QPointF(0, kSecondBounce * easeOut((t - kSecondLanding) / secondHalf));
  }
  if (t < kRest) {
    return delta - QPointF(0, kSecondBounce * (1 - easeIn((t - kSecondPeak) / secondHalf)));
  }
  return delta;
}

// For the first landing the factors go from (1, 1) at 0.38 to (1.04, 0.96) at 0.4, overshoot to
// (0.98, 1.03) at 0.44 and are back at (1, 1) at 0.48.
SquashFactors squashAt(double t) {
  for (const Impact& impact : kImpacts) {
    const double c = impact.time;
    const double a = impact.amount;
    if (t < c - kLeadIn || t > c + 2 * kPhase) continue;
    const SquashFactors rest{1, 1};
    const SquashFactors squash{1 + a, 1 - a};
    const SquashFactors stretch{1 - a / 2, 1 + 0.75 * a};
    if (t <= c) return mix(rest, squash, easeIn((t - (c - kLeadIn)) / kLeadIn));
    if (t <= c + kPhase) return mix(squash, stretch, easeOut((t - c) / kPhase));
    return mix(stretch, rest, easeOut((t - (c + kPhase)) / kPhase));
  }
  return {1, 1};
}

// Linear, unlike the offset: half the size change is done at t = 0.4225.
double sizeProgress(double t) { return clamp01(t / kRest); }

}  // namespace qox::app::EntryChoreography
