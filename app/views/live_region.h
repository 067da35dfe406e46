#pragma once

#include <QString>

#include "app/views/styled_label.h"

namespace qox::app {

// A text that screen readers read as soon as it is shown or changes while shown (an error line,
// a "Copied" caption): its message is its text and its accessible name; each change sends the
// accessibility name-change event and hands the message to the process's Announcer while the
// region is visible, and so does showing it with a message.
class LiveRegion : public StyledLabel {
  Q_OBJECT

 public:
  explicit LiveRegion(TextStyle style, QWidget* parent = nullptr);

  const QString& message() const { return _message; }
  // An empty message clears the region and announces nothing.
  void setMessage(const QString& message);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _announce();

  QString _message;
};

}  // namespace qox::app
