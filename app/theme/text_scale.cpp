/*
 * Keeps one text factor for the whole process, 1.0 until the system's is adopted. An Override
 * restores the value it found, so nested ones must end in reverse order.
 */
#include "app/theme/text_scale.h"

#include "app/theme/text_scale_setting.h"

namespace qox::app {

namespace {

double& current() {
  static double factor = 1.0;
  return factor;
}

}  // namespace

double TextScale::factor() { return current(); }

void TextScale::adoptSystemSetting() { current() = systemTextScaleFactor(); }

TextScale::Override::Override(double factor) : _previous(current()) { current() = factor; }

TextScale::Override::~Override() { current() = _previous; }

}  // namespace qox::app
