// Loaded into a Qt program (LD_PRELOAD) by the start and memory benchmarks; the program itself is
// not changed.
//
// First frame: $QOX_PROBE_WIDGET names one widget, or several separated by commas (object
// names). Once each of them, or a widget inside it, has had a paint event handled, and the frame
// is finished (the event loop runs again), the probe writes to the file $QOX_PROBE_FILE
//   first-paint <CLOCK_MONOTONIC nanoseconds> <process CPU nanoseconds> <minor page faults>
// (the CPU time of all the program's threads until then, and the pages it has touched for the
// first time: mapping libraries and memory), then one line per named widget,
//   widget <name> <its accessible name at that frame>
// so that a benchmark can tell what the frame showed. A widget under an opacity effect that is
// fully transparent gets no paint event, so a view that fades in counts from the first frame in
// which it is drawn at all. With $QOX_PROBE_GRAB set, the window of that frame is saved there as
// a PNG (after the time is taken, before the stamp is written).
//
// Trace: with $QOX_PROBE_TRACE set (a file), the probe appends "application <ns> <faults>" when
// the program makes its application object, then "paint <object name> <ns> <faults>" at the
// first paint of each named widget (CLOCK_MONOTONIC nanoseconds, minor page faults so far): what
// each frame of a start added.
//
// Connect: with $QOX_PROBE_CONNECT set (a file), the probe plays a user who taps the home
// screen's ball as soon as the screen takes input ("orb-scene" shown, "home-input-blocker" not),
// and writes "connected <CLOCK_MONOTONIC nanoseconds>" to that file once the ball's label
// ("home-orb-label") says so. SIGUSR1 then taps the ball again, and "disconnected <ns>" follows
// once the label says that. It looks every 50 ms only while it waits for one of these, so the
// program idles undisturbed in between.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

long long clockNanoseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Writes the whole text to the file at once (replacing it); a short write leaves a line without
// its line feed, which the benchmarks do not take.
void writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

QWidget* visibleWidget(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String(name) && top->isVisible()) return top;
    auto* found = top->findChild<QWidget*>(QString::fromLatin1(name));
    if (found && found->isVisible()) return found;
  }
  return nullptr;
}

class FirstPaintProbe final : public QObject {
 public:
  FirstPaintProbe(const QString& widgets, std::string file, std::string grab)
      : _names(widgets.split(QLatin1Char(','), Qt::SkipEmptyParts)),
        _file(std::move(file)),
        _grab(std::move(grab)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (_stamping || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    for (auto* widget = static_cast<QWidget*>(watched); widget; widget = widget->parentWidget()) {
      if (_names.contains(widget->objectName())) {
        _painted.insert(widget->objectName());
        _seen.insert({widget->objectName(), widget});
      }
    }
    if (static_cast<qsizetype>(_painted.size()) == _names.size()) {
      _stamping = true;
      // The paint event is handled, and the frame flushed, before the loop gets to this.
      QTimer::singleShot(0, this, [this] { stamp(); });
    }
    return false;
  }

 private:
  void stamp() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::string text = "first-paint " + std::to_string(clockNanoseconds(CLOCK_MONOTONIC)) + " " +
                       std::to_string(clockNanoseconds(CLOCK_PROCESS_CPUTIME_ID)) + " " +
                       std::to_string(usage.ru_minflt) + "\n";
    QWidget* window = nullptr;
    for (const QString& name : _names) {
      QWidget* widget = _seen.count(name) ? _seen.at(name).data() : nullptr;
      QString shown;
      if (widget) {
        window = widget->window();
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
          shown = accessible->text(QAccessible::Name);
        }
      }
      shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
      text += "widget " + name.toStdString() + " " + shown.toStdString() + "\n";
    }
    qApp->removeEventFilter(this);
    // The picture is saved before the stamp, which a benchmark may end the program at.
    if (!_grab.empty() && window) window->grab().save(QString::fromStdString(_grab));
    writeFile(_file, text);
  }

  const QStringList _names;
  const std::string _file;
  const std::string _grab;
  std::set<QString> _painted;
  std::map<QString, QPointer<QWidget>> _seen;
  bool _stamping = false;
};

class PaintTrace final : public QObject {
 public:
  explicit PaintTrace(const char* file)
      : _fd(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    line("application");
  }
  ~PaintTrace() override {
    if (_fd >= 0) ::close(_fd);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      const QString name = watched->objectName();
      if (!name.isEmpty() && _seen.insert(name).second) line("paint " + name.toStdString());
    }
    return false;
  }

 private:
  void line(const std::string& what) const {
    if (_fd < 0) return;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string text = what + " " + std::to_string(clockNanoseconds(CLOCK_MONOTONIC)) + " " +
                             std::to_string(usage.ru_minflt) + "\n";
    const ssize_t written = ::write(_fd, text.data(), text.size());
    (void)written;
  }

  const int _fd;
  std::set<QString> _seen;
};

int tapSignalPipe[2] = {-1, -1};

void onTapSignal(int) {
  const char byte = 1;
  const ssize_t written = ::write(tapSignalPipe[1], &byte, 1);
  (void)written;
}

class ConnectProbe final : public QObject {
 public:
  explicit ConnectProbe(std::string file) : _file(std::move(file)) {
    _timer.setInterval(50);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] { look(); });
    _timer.start();
    if (::pipe2(tapSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      _signals = new QSocketNotifier(tapSignalPipe[0], QSocketNotifier::Read, this);
      QObject::connect(_signals, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(tapSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (_stage == Stage::connected) {
          _stage = Stage::disconnecting;
          _tapped = false;
          _timer.start();
        }
      });
      struct sigaction action {};
      action.sa_handler = onTapSignal;
      ::sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGUSR1, &action, nullptr);
    }
  }

 private:
  enum class Stage { connecting, connected, disconnecting, done };

  static QString label() {
    auto* label = qobject_cast<QLabel*>(visibleWidget("home-orb-label"));
    return label ? label->text() : QString();
  }

  void look() {
    const bool wantOn = _stage == Stage::connecting;
    const QString now = label();
    const bool on = now == QLatin1String("Connected") || now == QStringLiteral("Подключено");
    const bool off = now == QLatin1String("Disconnected") || now == QStringLiteral("Отключено");
    if ((wantOn && on) || (!wantOn && off)) {
      _timer.stop();
      _stage = wantOn ? Stage::connected : Stage::done;
      writeFile(_file, std::string(wantOn ? "connected " : "disconnected ") +
                           std::to_string(clockNanoseconds(CLOCK_MONOTONIC)) + "\n");
      return;
    }
    if (_tapped) return;
    QWidget* ball = visibleWidget("orb-scene");
    if (!ball || visibleWidget("home-input-blocker") || !(wantOn ? off : on)) return;
    const QPointF centre = QRectF(ball->rect()).center();
    const QPointF global = ball->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(ball, &press);
    QApplication::sendEvent(ball, &release);
    _tapped = true;
  }

  const std::string _file;
  QTimer _timer;
  QSocketNotifier* _signals = nullptr;
  Stage _stage = Stage::connecting;
  bool _tapped = false;
};

void installProbes() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return;
  const char* widget = std::getenv("QOX_PROBE_WIDGET");
  const char* file = std::getenv("QOX_PROBE_FILE");
  if (widget && file) {
    const char* grab = std::getenv("QOX_PROBE_GRAB");
    // Lives as long as the application: parented to it.
    auto* probe = new FirstPaintProbe(QString::fromLocal8Bit(widget), file, grab ? grab : "");
    probe->setParent(application);
    application->installEventFilter(probe);
  }
  if (const char* trace = std::getenv("QOX_PROBE_TRACE")) {
    auto* tracer = new PaintTrace(trace);
    tracer->setParent(application);
    application->installEventFilter(tracer);
  }
  if (const char* connect = std::getenv("QOX_PROBE_CONNECT")) {
    // Made once the event loop runs: the program builds its window first.
    QTimer::singleShot(0, application, [application, path = std::string(connect)] {
      (new ConnectProbe(path))->setParent(application);
    });
  }
}

// Runs when the program makes its QApplication.
[[maybe_unused]] const bool registered = [] {
  qAddPreRoutine(installProbes);
  return true;
}();

}  // namespace
