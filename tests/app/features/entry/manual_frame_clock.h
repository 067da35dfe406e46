#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/features/entry/frame_clock.h"

namespace qox::app::testing {

// Frames drawn when the test says so: drawFrame() runs the work that waited for the next frame
// (work asked for while it runs waits for the frame after).
class ManualFrameClock final : public FrameClock {
 public:
  core::Subscription afterNextFrame(QWidget& view, std::function<void()> work) override {
    auto waiting = std::make_shared<Waiting>(Waiting{QPointer<QWidget>(&view), std::move(work)});
    _waiting.push_back(waiting);
    std::weak_ptr<Waiting> weak = waiting;
    return core::Subscription([weak] {
      if (auto w = weak.lock()) w->work = nullptr;
    });
  }

  // Answers how many waits it released.
  int drawFrame() {
    ++frames;
    auto due = std::move(_waiting);
    _waiting.clear();
    int released = 0;
    for (auto& waiting : due) {
      if (!waiting->view || !waiting->work) continue;
      auto work = std::move(waiting->work);
      waiting->work = nullptr;
      ++released;
      work();
    }
    return released;
  }

  // Waits that will still run on the next frame.
  int waiting() const {
    int count = 0;
    for (const auto& w : _waiting) count += (w->view && w->work) ? 1 : 0;
    return count;
  }

  int frames = 0;

 private:
  struct Waiting {
    QPointer<QWidget> view;
    std::function<void()> work;
  };
  std::vector<std::shared_ptr<Waiting>> _waiting;
};

}  // namespace qox::app::testing
