#include "runner/handover_server.h"

#include <QLocalSocket>

#include <algorithm>

#include "runner/handover_wire.h"
#include "runner/running_instance.h"

namespace qox::runner {
namespace {

std::uint32_t readWord(const QByteArray& bytes, qsizetype at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

}  // namespace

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
  QLocalServer::removeServer(path);
  _server.setSocketOptions(QLocalServer::UserAccessOption);
  return _server.listen(path);
}

void HandoverServer::accept() {
  while (QLocalSocket* socket = _server.nextPendingConnection()) {
    _pending.emplace(socket, Pending());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      _pending.erase(socket);
      socket->deleteLater();
    });
    serve(socket);
  }
}

void HandoverServer::serve(QLocalSocket* socket) {
  auto entry = _pending.find(socket);
  if (entry == _pending.end()) return;
  Pending& pending = entry->second;
  while (pending.skip > 0 && socket->bytesAvailable() > 0) {
    const qint64 skipped = socket->skip(static_cast<qint64>(
        std::min<quint64>(pending.skip, static_cast<quint64>(socket->bytesAvailable()))));
    if (skipped <= 0) break;
    pending.skip -= static_cast<quint64>(skipped);
  }
  if (pending.skip > 0) return;
  // Never more than one header and one record in memory per connection.
  const qint64 room =
      static_cast<qint64>(kCopyDataHeaderBytes + kMaxLinkBytes) - pending.buffer.size();
  if (room > 0) pending.buffer.append(socket->read(room));
  QByteArray& buffer = pending.buffer;
  while (!buffer.isEmpty()) {
    const auto kind = static_cast<std::uint8_t>(buffer[0]);
    if (kind == kBringForwardMessage) {
      buffer.remove(0, 1);
      _window.bringForward();
      socket->putChar(1);
      continue;
    }
    if (kind != kCopyDataMessage) {
      socket->abort();
      return;
    }
    if (buffer.size() < static_cast<qsizetype>(kCopyDataHeaderBytes)) break;
    const std::uint32_t dataWord = readWord(buffer, 1);
    const std::uint32_t size = readWord(buffer, 5);
    if (size == 0 || size > kMaxLinkBytes) {
      // Refused before the data is read: answered at once, the data skipped as it comes.
      const quint64 buffered = static_cast<quint64>(buffer.size()) - kCopyDataHeaderBytes;
      const quint64 dropped = std::min<quint64>(buffered, size);
      buffer.remove(0, static_cast<qsizetype>(kCopyDataHeaderBytes + dropped));
      pending.skip = size - dropped;
      socket->putChar(0);
      if (pending.skip > 0) return;
      continue;
    }
    const qsizetype total = static_cast<qsizetype>(kCopyDataHeaderBytes + size);
    if (buffer.size() < total) break;
    const QByteArray record = buffer.mid(static_cast<qsizetype>(kCopyDataHeaderBytes), size);
    buffer.remove(0, total);
    const bool taken = dataWord == kLinkCopyDataId && _window.onLinkCopyData(record);
    socket->putChar(taken ? 1 : 0);
  }
  // More may be waiting beyond what fitted.
  if (socket->bytesAvailable() > 0) {
    QMetaObject::invokeMethod(
        socket, [this, socket] { serve(socket); }, Qt::QueuedConnection);
  }
}

}  // namespace qox::runner
