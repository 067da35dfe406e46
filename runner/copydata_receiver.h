#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qox::runner {

// The first instance's end of the hand-over on Windows. Qt names its own window classes, so a
// later start could not find the Qt window by the fixed class; this hidden top-level window of
// the fixed class and title "QOX" is what it finds. It takes the WM_COPYDATA link record and
// turns the later start's attempt to show it into a request for the real window to come
// forward; it is never shown itself. It lives on the UI thread, whose event loop dispatches its
// messages.
class CopyDataReceiver {
 public:
  // The record's bytes (the link and its NUL, as sent); true when the link was taken.
  using OnRecord = std::function<bool(const char* data, std::size_t size)>;
  using OnForward = std::function<void()>;

  virtual ~CopyDataReceiver() = default;

  // Null when the window cannot be made.
  static std::unique_ptr<CopyDataReceiver> create(OnRecord onRecord, OnForward onForward);
};

}  // namespace qox::runner
