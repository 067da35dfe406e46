// The diagnostics endpoint of the service, as a program for a local service stack.
//
//   diag-service [--port N] [--root-out FILE] [--key KEY]...
//
// Serves the endpoint (see diag_service.h) on 127.0.0.1:N (a free port without --port) with an
// identity issued at start by a root made at start, whose certificate goes to FILE in PEM for
// the app build to trust. Knows the given access keys, or every access key without --key.
// Prints "diag-service: listening 127.0.0.1:PORT" once it listens and "diag-service: stored ID
// KEY" for each report it takes; SIGINT or SIGTERM ends it.
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <iostream>

#include "tests/standins/diag-service/diag_service.h"

namespace {

#if !defined(_WIN32)
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
#endif

int usage() {
  std::cerr << "usage: diag-service [--port N] [--root-out FILE] [--key KEY]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in a line feed alone, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  QCoreApplication application(argc, argv);
  quint16 port = 0;
  QString rootOut;
  QSet<QByteArray> keys;
  const QStringList arguments = application.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& option = arguments[i];
    if (i + 1 >= arguments.size()) return usage();
    const QString value = arguments[++i];
    bool ok = true;
    if (option == "--port") {
      port = value.toUShort(&ok);
    } else if (option == "--root-out") {
      rootOut = value;
    } else if (option == "--key") {
      keys.insert(value.toLatin1());
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }

  const auto root = qox::testing::TestPki::root("QOX local diagnostics root");
  if (!rootOut.isEmpty()) {
    QFile file(rootOut);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(root.certificatePem()) < 0) {
      std::cerr << "diag-service: cannot write " << rootOut.toStdString() << "\n";
      return 1;
    }
  }
  qox::testing::DiagService service(root.issueServer(), keys, port);

#if !defined(_WIN32)
  // A signal ends the event loop, so that the service closes its listener on the way out. (On
  // Windows the process ends where it stands.)
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
#endif

  service.onStored = [](const qox::testing::DiagStoredReport& report) {
    std::cout << "diag-service: stored " << report.id.toStdString() << ' '
              << report.key.toStdString() << std::endl;
  };
  std::cout << "diag-service: listening 127.0.0.1:" << service.port() << std::endl;
  return application.exec();
}
