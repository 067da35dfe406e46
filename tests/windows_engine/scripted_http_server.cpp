/*
 * Serves HTTP from the Qt event loop of the thread that created it, so requests advance only while
 * that loop runs. Each socket gathers bytes in its own buffer until headers and announced body are
 * complete; then the request is recorded and serve() writes the reply or, while held, leaves the
 * socket open.
 */
#include "tests/windows_engine/scripted_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace qox::testing {

ScriptedHttpServer::ScriptedHttpServer() {
  _server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&_server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      socket->setParent(&_server);
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const auto end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        Request request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.front().trimmed().split(' ');
        request.method = first.value(0).toStdString();
        request.path = first.value(1).toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const auto colon = lines[i].indexOf(':');
          if (colon < 0) continue;
          request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
              lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const auto length = request.headers.find("content-length");
        const qsizetype want = length == request.headers.end() ? 0 : std::stoll(length->second);
        // The 4 covers the blank line's bytes: headers ending at 50 with a length of 10 need 64
        // bytes. With fewer, the next readyRead parses again from the start.
        if (buffer->size() < end + 4 + want) return;
        request.body = buffer->mid(end + 4, want).toStdString();
        buffer->clear();
        // Recorded before the reply, so a client that has its answer finds its request listed.
        _requests.push_back(std::move(request));
        serve(socket);
      });
    }
  });
}

ScriptedHttpServer::~ScriptedHttpServer() { _server.close(); }

void ScriptedHttpServer::answer(int status, const QByteArray& body, const QByteArray& contentType) {
  _hold = false;
  _reply = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void ScriptedHttpServer::serve(QTcpSocket* socket) {
  if (_hold) return;
  socket->write(_reply);
  socket->disconnectFromHost();
}

}  // namespace qox::testing
