/*
 * Accepts loopback connections, collects each one's bytes until the request head is complete, and
 * then looks up the script for its path. The answer goes out at once, waits in a held list until
 * release(), or never comes when the path has no script. Everything runs in socket signals, so
 * nothing moves unless the test runs its event loop.
 */
#include "tests/core/probe/scripted_http_server.h"

#include <gtest/gtest.h>

namespace qox::testing {

ScriptedHttpServer::ScriptedHttpServer() {
  EXPECT_TRUE(_server.listen(QHostAddress::LocalHost));
  QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] { onConnection(); });
}

void ScriptedHttpServer::script(const QString& path, ScriptedAnswer answer) {
  _scripts[path] = std::move(answer);
}

QString ScriptedHttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
}

void ScriptedHttpServer::onConnection() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    socket->setParent(&_server);
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [this, socket] { onReadable(socket); });
  }
}

void ScriptedHttpServer::onReadable(QTcpSocket* socket) {
  QByteArray& buffer = _buffers[socket];
  buffer += socket->readAll();
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  // A head may arrive in pieces; the buffer keeps them until the blank line is there.
  if (end < 0) return;
  const QByteArray head = buffer.left(end);
  buffer.clear();
  // Each connection serves one request only.
  QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
  _requests.push_back(head);
  const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
  const QString path = first.size() > 1 ? QString::fromLatin1(first[1]) : QString();
  const auto found = _scripts.find(path);
  if (found == _scripts.end()) return;
  if (found->second.hold) {
    _held.emplace_back(path, socket);
    return;
  }
  answer(socket, found->second);
}

void ScriptedHttpServer::release(const QString& path) {
  for (auto& [heldPath, socket] : _held) {
    if (heldPath != path || !socket) continue;
    answer(socket, _scripts[path]);
    // Cleared so that a second release() does not answer the same request again.
    socket = nullptr;
  }
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const ScriptedAnswer& answer) {
  socket->write(answer.head + "\r\n" + answer.body);
  socket->flush();
  if (answer.closeAfter) socket->disconnectFromHost();
}

}  // namespace qox::testing
