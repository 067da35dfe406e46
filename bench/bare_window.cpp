// The bare system underneath QOX's start, for runner_start_bench: a Qt widgets window of QOX's
// size and nothing else, answering one byte on a local socket (argv[1]) once it is shown, as
// QOX's hand-over socket does.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) return 2;
  QWidget window;
  window.setWindowTitle(QStringLiteral("QOX"));
  window.setGeometry(10, 10, 390, 720);
  window.show();
  QLocalServer server;
  QLocalServer::removeServer(QString::fromLocal8Bit(argv[1]));
  if (!server.listen(QString::fromLocal8Bit(argv[1]))) return 1;
  QObject::connect(&server, &QLocalServer::newConnection, [&server] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->putChar(1);
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return application.exec();
}
