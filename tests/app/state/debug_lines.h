/*
 * Swaps in a Qt message handler for the object's lifetime. Qt takes a plain function pointer, so
 * the lambda cannot capture and finds the vector through the static _lines; use one instance at a
 * time.
 */
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace qox::app::testing {

// Collects the debug console's lines while it lives.
class DebugLines {
 public:
  DebugLines() {
    _lines = &lines;
    _previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { _lines->push_back(text); });
  }
  ~DebugLines() {
    qInstallMessageHandler(_previous);
    _lines = nullptr;
  }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  std::vector<QString> lines;

 private:
  static inline std::vector<QString>* _lines = nullptr;
  QtMessageHandler _previous;
};

}  // namespace qox::app::testing
