// Loaded into a Qt program (LD_PRELOAD) by idle_cost: lets the benchmark steer a program it does
// not otherwise drive, without adding a timer of its own. It reads commands, one a line, from
// the FIFO $QOX_IDLE_PROBE_FIFO (woken only when a line arrives) and answers each with one line
// written to the file $QOX_IDLE_PROBE_REPLY:
//   tap NAME    a left click in the middle of the shown widget of that object name
//   minimise    every shown top-level window minimised
//   hide        every top-level window hidden (as closing to the tray does)
//   restore     every top-level window shown again, in its normal state
//   report      nothing done
// The answer is "<serial> <label>\n", where serial counts the commands and label is the text of
// the shown QLabel "home-orb-label" (empty when there is none).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace {

class IdleProbe final : public QObject {
 public:
  IdleProbe(int fifo, std::string reply) : _fifo(fifo), _reply(std::move(reply)) {
    auto* notifier = new QSocketNotifier(fifo, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { readCommands(); });
  }

 private:
  void readCommands() {
    char chunk[512];
    const ssize_t got = ::read(_fifo, chunk, sizeof chunk);
    if (got <= 0) return;
    _pending.append(chunk, static_cast<qsizetype>(got));
    for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
      const QByteArray line = _pending.left(end).trimmed();
      _pending.remove(0, end + 1);
      run(line);
    }
  }

  static QWidget* shown(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name && top->isVisible()) return top;
      for (QWidget* widget : top->findChildren<QWidget*>(name)) {
        if (widget->isVisible()) return widget;
      }
    }
    return nullptr;
  }

  static void click(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  }

  void run(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    const QByteArray& command = words.front();
    if (command == "tap" && words.size() == 2) {
      if (QWidget* widget = shown(QString::fromUtf8(words[1]))) click(widget);
    } else if (command == "minimise") {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isWindow()) top->showMinimized();
      }
    } else if (command == "hide") {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isWindow()) {
          _hidden.push_back(top);
          top->hide();
        }
      }
    } else if (command == "restore") {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isMinimized()) top->showNormal();
      }
      for (const QPointer<QWidget>& top : _hidden) {
        if (top) top->show();
      }
      _hidden.clear();
    }
    answer();
  }

  void answer() {
    const auto* label = qobject_cast<QLabel*>(shown(QStringLiteral("home-orb-label")));
    const std::string text = std::to_string(++_serial) + " " +
                             (label ? label->text().toStdString() : std::string()) + "\n";
    const std::string partial = _reply + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
    // The whole line appears at once.
    ::rename(partial.c_str(), _reply.c_str());
  }

  const int _fifo;
  const std::string _reply;
  QByteArray _pending;
  QList<QPointer<QWidget>> _hidden;
  long long _serial = 0;
};

void installProbe() {
  const char* fifo = std::getenv("QOX_IDLE_PROBE_FIFO");
  const char* reply = std::getenv("QOX_IDLE_PROBE_REPLY");
  QCoreApplication* application = QCoreApplication::instance();
  if (!fifo || !reply || !application) return;
  // Opened for writing too, so the FIFO never reads as ended while the benchmark reopens it.
  const int fd = ::open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  (new IdleProbe(fd, reply))->setParent(application);
}

[[maybe_unused]] const bool registered = [] {
  qAddPreRoutine(installProbe);
  return true;
}();

}  // namespace
