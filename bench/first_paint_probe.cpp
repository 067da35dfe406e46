// Loaded into a Qt program (LD_PRELOAD) by runner_start_bench: stamps the first frame that holds
// the widget named $QOX_PROBE_WIDGET (its object name). Once the first paint event of that
// widget or of one inside it has been handled and the frame is finished (the event loop runs
// again), the probe writes
// "first-paint <CLOCK_MONOTONIC nanoseconds> <process CPU nanoseconds>\n" to the file
// $QOX_PROBE_FILE (the CPU time of all the program's threads until then). The program itself is
// not changed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace {

class FirstPaintProbe final : public QObject {
 public:
  FirstPaintProbe(QString widget, std::string file)
      : _widget(std::move(widget)), _file(std::move(file)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
        within(static_cast<QWidget*>(watched))) {
      _seen = true;
      // The paint event is handled, and the frame flushed, before the loop gets to this.
      QTimer::singleShot(0, this, [this] { stamp(); });
    }
    return false;
  }

 private:
  // Whether the widget is the one watched or inside it (a container covered by its children
  // gets no paint event of its own).
  bool within(const QWidget* widget) const {
    for (; widget; widget = widget->parentWidget()) {
      if (widget->objectName() == _widget) return true;
    }
    return false;
  }

  void stamp() const {
    const auto nanoseconds = [](clockid_t clock) {
      timespec now{};
      ::clock_gettime(clock, &now);
      return std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    };
    const std::string line = "first-paint " + nanoseconds(CLOCK_MONOTONIC) + " " +
                             nanoseconds(CLOCK_PROCESS_CPUTIME_ID) + "\n";
    const int fd = ::open(_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A short write leaves a line without its line feed, which the bench does not take.
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
  }

  const QString _widget;
  const std::string _file;
  bool _seen = false;
};

void installProbe() {
  const char* widget = std::getenv("QOX_PROBE_WIDGET");
  const char* file = std::getenv("QOX_PROBE_FILE");
  QCoreApplication* application = QCoreApplication::instance();
  if (!widget || !file || !application) return;
  // Lives as long as the application: parented to it.
  auto* probe = new FirstPaintProbe(QString::fromLocal8Bit(widget), file);
  probe->setParent(application);
  application->installEventFilter(probe);
}

// Runs when the program makes its QApplication.
[[maybe_unused]] const bool registered = [] {
  qAddPreRoutine(installProbe);
  return true;
}();

}  // namespace
