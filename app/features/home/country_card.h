#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/views/drawn_text.h"
#include "app/views/measured_views.h"
#include "app/views/painted_control.h"
#include "core/catalog/location.h"

namespace qox::app {

class CountryFlagBox;

// The card at the bottom of the home screen with the location the tunnel uses: the country's
// flag, its name over the city (or "Automatic" when the automatic choice uses it), "Change" and
// a chevron. Without a location it reads "Choose country" over "Automatic selection", with no
// flag and no "Change". A tap anywhere on it (or Space, Enter, a screen reader's press) calls
// onTap; screen readers read one button, "Choose country: <title>, <subtitle>".
class CountryCard : public PaintedControl, public DrawnText {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "country-card";
  static constexpr int kMinHeight = 86;
  static constexpr int kRadius = 20;
  // A window at most this wide is narrow: the card's padding shrinks.
  static constexpr int kNarrowWindow = 360;

  CountryCard(std::optional<core::Location> location, std::function<void()> onTap,
              std::vector<core::Location> locations, bool automatic, QWidget* parent = nullptr);

  // New values from the home screen.
  void setLocation(std::optional<core::Location> location, std::vector<core::Location> locations,
                   bool automatic);

  QString title() const;
  QString subtitle() const;
  // "Change" in the view's language, or empty without a location.
  QString changeText() const;
  // The flag box (hidden without a location).
  CountryFlagBox* flag() const { return _flag; }
  bool narrow() const;
  // The inner padding: 20 px across and 18 px down, 14 px each in a narrow window.
  QMargins padding() const;
  // The rectangle of the title's line, and the factor its text is scaled by to fit it.
  QRectF titleRect() const;
  double titleScale() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString accessibleLabel() const override;
  // The subtitle when it is cut with an ellipsis (the title is scaled down to fit instead).
  QStringList cutTexts() const override;

 protected:
  void activate() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Where the text column ends and the "Change" label with the chevron begins.
  double _trailingWidth() const;
  void _placeFlag();
  void _changed();

  std::optional<core::Location> _location;
  std::function<void()> _onTap;
  std::vector<core::Location> _locations;
  bool _automatic = false;
  CountryFlagBox* _flag;
  // Found by its key by the views that measure where it stands.
  MeasuredView _measured;
};

}  // namespace qox::app
