#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "tests/support/test_pki.h"

class QSslSocket;

namespace qox::testing {

using TestHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One scripted answer of the test server.
struct TestHttpAnswer {
  int status = 200;
  // Sent in this order. A Content-Length is added unless given here (and for 1xx, 204, 304).
  TestHeaders headers;
  QByteArray body;
  // Real-time pauses (keep them to a few milliseconds): before the status line, and between
  // the head and the body.
  std::chrono::milliseconds headDelay{0};
  std::chrono::milliseconds bodyDelay{0};
  // Wait for release() before the head, or between the head and the body.
  bool holdHead = false;
  bool holdBody = false;
  // Instead of answering, close the connection (after the pause and hold before the head).
  bool closeConnection = false;

  static TestHttpAnswer ok(QByteArray body, QByteArray contentType = "text/plain");
  static TestHttpAnswer redirect(int status, QByteArray location);
};

// A request as the server read it.
struct TestHttpRequest {
  QByteArray method;
  QByteArray target;  // path and query, as sent
  QByteArray path;    // target without the query
  TestHeaders headers;
  QByteArray body;

  // The first header of that name (compared case-insensitively), or a null array.
  QByteArray header(QByteArrayView name) const;
};

// An HTTPS/1.1 server on 127.0.0.1 for tests, running on the real Qt event loop, presenting a
// generated identity (see TestPki). It answers each request path from a script, else from its
// handler, and records what it was sent. A path without either gets 404.
class TestHttpsServer : public QObject {
  Q_OBJECT

 public:
  // Decides the answer of a request that no path script covers.
  using Handler = std::function<TestHttpAnswer(const TestHttpRequest&)>;

  // Listens at once on the port (0: a free one).
  explicit TestHttpsServer(const TestServerIdentity& identity, QObject* parent = nullptr,
                           quint16 port = 0);
  ~TestHttpsServer() override;

  quint16 port() const;
  // https://HOST:PORT followed by the path (and query).
  QUrl url(const QString& pathAndQuery = "/", const QString& host = "127.0.0.1") const;

  // Every request for the path gets this answer.
  void setAnswer(const QByteArray& path, TestHttpAnswer answer);
  // Requests for the path get these answers in order; the last one repeats.
  void setAnswers(const QByteArray& path, QList<TestHttpAnswer> answers);
  void setHandler(Handler handler) { _handler = std::move(handler); }
  // Lets every answer that is waiting at a hold go on.
  void release();

  const QList<TestHttpRequest>& requests() const { return _requests; }
  int requestCount() const { return static_cast<int>(_requests.size()); }
  int requestCount(const QByteArray& path) const;
  // Answers waiting at a hold now.
  int heldAnswers() const { return static_cast<int>(_held.size()); }
  // TLS handshakes that completed, and that failed (a client refusing the server's chain).
  int handshakesCompleted() const { return _handshakesCompleted; }
  int handshakeFailures() const { return _handshakeFailures; }
  // Connections open now.
  int openConnections() const { return static_cast<int>(_connections.size()); }
  // Connections the client closed while an answer to it was still under way.
  int abandonedAnswers() const { return _abandonedAnswers; }

 private:
  struct Connection;

  void accept();
  void onReadable(QSslSocket* socket);
  void serveNext(QSslSocket* socket);
  // Writes the body a piece at a time as the socket drains (a large one given to the socket at
  // once would be moved about in its buffers for every record sent), then runs `done`.
  static void writeBody(QSslSocket* socket, QByteArray body, std::function<void()> done);
  void afterPause(QSslSocket* socket, std::chrono::milliseconds delay, bool hold,
                  std::function<void()> next);
  TestHttpAnswer answerFor(const TestHttpRequest& request);

  QSslServer _server;
  std::map<QSslSocket*, std::unique_ptr<Connection>> _connections;
  QHash<QByteArray, QList<TestHttpAnswer>> _scripts;
  QHash<QByteArray, int> _served;
  Handler _handler;
  QList<TestHttpRequest> _requests;
  QList<std::pair<QSslSocket*, std::function<void()>>> _held;
  int _handshakesCompleted = 0;
  int _handshakeFailures = 0;
  int _abandonedAnswers = 0;
};

}  // namespace qox::testing
