#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <string>
#include <vector>

namespace qox::testing {

// What the server does with a request for one path.
struct ScriptedAnswer {
  QByteArray head;         // status line and header lines, each ending in CRLF
  QByteArray body;         // sent right after the head
  bool hold = false;       // send nothing until release()
  bool closeAfter = true;  // false keeps the connection open after the body: a stall
};

// A plain HTTP/1.1 server on loopback answering each path by its script; a path without a
// script gets no answer at all. Runs on the test's event loop.
class ScriptedHttpServer {
 public:
  ScriptedHttpServer();

  void script(const QString& path, ScriptedAnswer answer);
  QString url(const QString& path) const;
  // Sends the held answer of the path's waiting requests.
  void release(const QString& path);
  // The heads of the requests read so far, in order.
  const std::vector<QByteArray>& requests() const { return _requests; }

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const ScriptedAnswer& answer);

  QTcpServer _server;
  std::map<QString, ScriptedAnswer> _scripts;
  std::map<QTcpSocket*, QByteArray> _buffers;
  std::vector<std::pair<QString, QPointer<QTcpSocket>>> _held;
  std::vector<QByteArray> _requests;
};

}  // namespace qox::testing
