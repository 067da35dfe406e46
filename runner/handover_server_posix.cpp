/*
 * Accepts local connections and answers each decoded message with one byte, in the order received.
 * accept gives each connection its own reader in _pending; serve reads no more than that reader
 * has room for, acts on the messages and queues itself again while bytes remain. A disconnect
 * removes the reader and then the socket.
 */
#include "runner/handover_server.h"

#include <QLocalSocket>

#include "runner/running_instance.h"

namespace qox::runner {

HandoverServer::HandoverServer(PrimaryWindow& window, QObject* parent)
    : QObject(parent), _window(window) {
  connect(&_server, &QLocalServer::newConnection, this, &HandoverServer::accept);
}

HandoverServer::~HandoverServer() {
  // The sockets are children of the server; no callback may reach this object once it goes.
  for (auto& [socket, pending] : _pending) socket->disconnect(this);
  _server.close();
}

bool HandoverServer::listen(const QString& path) {
  // A leftover socket file would make listen fail, so it goes first. The access option has to be
  // set before listening to take effect.
  QLocalServer::removeServer(path);
  _server.setSocketOptions(QLocalServer::UserAccessOption);
  return _server.listen(path);
}

void HandoverServer::accept() {
  while (QLocalSocket* socket = _server.nextPendingConnection()) {
    _pending.emplace(socket, HandoverReader());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      _pending.erase(socket);
      socket->deleteLater();
    });
    // Bytes that arrived before readyRead was connected may raise no further signal, so they are
    // served now.
    serve(socket);
  }
}

void HandoverServer::serve(QLocalSocket* socket) {
  auto entry = _pending.find(socket);
  // A queued call can still run after the disconnect handler has erased the reader.
  if (entry == _pending.end()) return;
  HandoverReader& reader = entry->second;
  const qint64 room = reader.room();
  if (room <= 0 || socket->bytesAvailable() <= 0) return;
  std::vector<HandoverReader::Message> messages;
  const bool intact = reader.feed(socket->read(room), messages);
  for (const auto& message : messages) {
    switch (message.kind) {
      case HandoverReader::Message::Kind::bringForward:
        _window.bringForward();
        socket->putChar(1);
        break;
      case HandoverReader::Message::Kind::refused:
        socket->putChar(0);
        break;
      case HandoverReader::Message::Kind::copyData: {
        const bool taken =
            message.dataWord == kLinkCopyDataId && _window.onLinkCopyData(message.record);
        socket->putChar(taken ? 1 : 0);
        break;
      }
    }
  }
  if (!intact) {
    // This can emit disconnected at once, which erases the entry behind reader, so nothing may use
    // it afterwards.
    socket->abort();
    return;
  }
  // More may be waiting beyond what fitted.
  if (socket->bytesAvailable() > 0) {
    // Queued, so that other events get their turn between pieces; with the socket as context, the
    // call is dropped once the socket is deleted.
    QMetaObject::invokeMethod(
        socket, [this, socket] { serve(socket); }, Qt::QueuedConnection);
  }
}

}  // namespace qox::runner
