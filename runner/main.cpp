// QOX: the program the user starts. The first start of a user runs the main window; a later
// start hands its link to that window, brings it forward and ends.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/runtime/qt_process_setup.h"
#include "core/runtime/qt_timer_scheduler.h"
#include "runner/command_line.h"
#include "runner/instance_check.h"
#include "runner/instance_lock.h"
#include "runner/message_box.h"
#include "runner/primary_window.h"
#include "runner/second_start.h"
#include "runner/user_sid.h"

#if defined(_WIN32)
#include "runner/console.h"
#include "runner/copydata_receiver.h"
#else
#include "runner/handover_server.h"
#include "runner/runtime_folder.h"
#endif

namespace {

using namespace qox::runner;

int runSecondInstance(int argc, char** argv, const std::u16string& lockName) {
  const std::optional<std::string> link = ReadStartupLink(argc, argv);
  const std::unique_ptr<RunningInstance> instance = MakeRunningInstance(lockName);
  const std::optional<InstanceMessage> box =
      RunSecondStart(link, *instance, SecondStartTimings(),
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (box) ShowInstanceMessage(*box);
  return kExitOk;
}

int runFirstInstance(QApplication& application, int argc, char** argv,
                     const std::u16string& lockName) {
#if defined(_WIN32)
  AttachConsoleForDebugger();
#endif
  qox::core::QtTimerScheduler scheduler;
  std::unique_ptr<PrimaryWindow> window = makeHostWindow(scheduler);
  // The first start's own link goes to the app as its initial link.
  std::optional<QString> startLink;
  if (const std::optional<std::string> link = ReadStartupLink(argc, argv)) {
    startLink = QString::fromStdString(*link);
  }
  if (!window->create(QStringLiteral("QOX"), QPoint(10, 10), QSize(390, 720),
                      std::move(startLink))) {
    return kExitFailed;
  }
#if !defined(_WIN32)
  // Windows delivers a later start's link to the window itself; here it comes over a socket.
  HandoverServer handover(*window);
  if (const std::optional<std::string> folder = UserRuntimeFolder()) {
    const QString path =
        QString::fromStdString(InstanceFilePath(*folder, lockName, kHandoverSocketSuffix));
    if (!handover.listen(path)) {
      std::fprintf(stderr, "QOX: later starts cannot reach this window: %s\n",
                   handover.errorString().toUtf8().constData());
    }
  }
#else
  (void)lockName;
  // A later start finds this instance by its window class and hands the link to it.
  const std::unique_ptr<CopyDataReceiver> receiver = CopyDataReceiver::create(
      [&window](const char* data, std::size_t size) {
        return window->onLinkCopyData(QByteArray(data, static_cast<qsizetype>(size)));
      },
      [&window] { window->bringForward(); });
  if (!receiver) std::fprintf(stderr, "QOX: later starts cannot reach this window\n");
#endif
  // The hand-over server goes before the window it serves (reverse order of creation).
  return application.exec() == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  qox::core::prepareQtProcess();
  QApplication application(argc, argv);

  InstanceLock lock;
  std::u16string userSid;
  const InstanceCheckResult check = CheckSingleInstance(
      [&userSid]() -> std::optional<std::u16string> {
        std::optional<std::u16string> sid = ReadUserSid();
        if (sid) userSid = *sid;
        return sid;
      },
      [&lock, &userSid](const std::u16string& name) { return lock.take(name, userSid); });

  switch (check.outcome) {
    case InstanceOutcome::Failed:
      ShowInstanceMessage(InstanceMessage::Failure, check.reason);
      lock.close();
      return kExitFailed;
    case InstanceOutcome::AlreadyRunning:
      return runSecondInstance(argc, argv, check.lockName);
    case InstanceOutcome::First:
      break;
  }
  return runFirstInstance(application, argc, argv, check.lockName);
}
