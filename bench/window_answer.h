#pragma once

// For the start benchmarks' window programs: answers one byte on a local socket to every
// message once the window is shown, as QOX's hand-over socket does.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

inline int answerOnceShown(QApplication& application, const char* socketName) {
  QLocalServer server;
  const QString name = QString::fromLocal8Bit(socketName);
  QLocalServer::removeServer(name);
  if (!server.listen(name)) return 1;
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
