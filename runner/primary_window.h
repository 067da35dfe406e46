#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

#include "core/runtime/scheduler.h"

namespace qox::runner {

// The first instance's main window as the start code and the hand-over server see it.
class PrimaryWindow {
 public:
  virtual ~PrimaryWindow() = default;

  // Creates the window (origin and size in unscaled pixels), hidden until its first frame, and
  // loads the app into it with the start link; false when the window cannot be created.
  virtual bool create(const QString& title, QPoint origin, QSize size,
                      std::optional<QString> startLink) = 0;
  // A handed-over link record (the link's UTF-8 bytes and one NUL); true when the link was taken.
  virtual bool onLinkCopyData(const QByteArray& record) = 0;
  // A second start asks the window to come forward: shown again when hidden, restored when
  // minimised, kept maximised when maximised.
  virtual void bringForward() = 0;
};

// The runner's host window, which loads the app.
std::unique_ptr<PrimaryWindow> makeHostWindow(core::Scheduler& scheduler);

}  // namespace qox::runner
