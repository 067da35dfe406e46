#pragma once

namespace qox::app {

// The user's text size: the factor by which the system asks texts to grow (1.0 leaves them as
// they are; Linux has no such setting). Read once at start, before the first view is built.
// Text styles apply it to every font they make, except to glyphs that must keep their size.
class TextScale {
 public:
  static double factor();
  static double scale(double size) { return size * factor(); }

  // Takes the system's setting.
  static void adoptSystemSetting();

  // Puts another factor in place for as long as it lives (tests of larger text).
  class Override {
   public:
    explicit Override(double factor);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    double _previous;
  };
};

}  // namespace qox::app
