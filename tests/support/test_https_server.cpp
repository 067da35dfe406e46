/*
 * Serves scripted HTTP/1.1 answers over TLS on the loopback address and records what clients asked
 * for. An encrypted connection is taken up by accept; its bytes gather in a buffer, and serveNext
 * cuts one request at a time out of it, picks an answer and sends head and body, each after an
 * optional delay or hold. When an answer is finished, serveNext runs again for whatever is already
 * buffered. Everything is driven by Qt signals and timers, so an event loop must be running. The
 * connection table tells which sockets are still live, and delayed steps check it before they
 * touch one.
 */
#include "tests/support/test_https_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qox::testing {

namespace {

// Limits how much a client may send without finishing its request head; 64 * 1024 is 65536 bytes.
constexpr qsizetype kMaxHead = 64 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool hasHeader(const TestHeaders& headers, QByteArrayView name) {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Reads a request head ("METHOD target HTTP/1.1", header lines); false when malformed.
bool parseHead(QByteArrayView head, TestHttpRequest& request) {
  const QList<QByteArray> lines = head.toByteArray().split('\n');
  // Splitting at the line feed leaves a carriage return at the end of each line, which trimming
  // removes.
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
  request.method = first[0];
  request.target = first[1];
  // For the target "/a?x=1" the path is "/a"; scripts and request counts go by the path, while the
  // target keeps the query.
  const qsizetype query = request.target.indexOf('?');
  request.path = query < 0 ? request.target : request.target.first(query);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    // Refuses a line without a colon and one with an empty name. Only the first colon separates,
    // so "Host: localhost:8443" keeps its port in the value.
    if (colon <= 0) return false;
    request.headers.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
  }
  return true;
}

}  // namespace

// What is kept for each open socket: bytes not yet used up, whether an answer is under way, and
// whether the client asked to close after it.
struct TestHttpsServer::Connection {
  QByteArray buffer;
  bool answering = false;
  bool closeAfter = false;
};

TestHttpAnswer TestHttpAnswer::ok(QByteArray body, QByteArray contentType) {
  TestHttpAnswer answer;
  answer.headers = {{"Content-Type", std::move(contentType)}};
  answer.body = std::move(body);
  return answer;
}

TestHttpAnswer TestHttpAnswer::redirect(int status, QByteArray location) {
  TestHttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

// The first header of that name wins, whatever its case. A missing header gives a null array,
// which serveNext relies on to tell an absent Content-Length.
QByteArray TestHttpRequest::header(QByteArrayView name) const {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

TestHttpsServer::TestHttpsServer(const TestServerIdentity& identity, QObject* parent, quint16 port)
    : QObject(parent) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(identity.chain());
  tls.setPrivateKey(identity.privateKey);
  // Clients are not asked for a certificate of their own.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  _server.setSslConfiguration(tls);
  connect(&_server, &QTcpServer::pendingConnectionAvailable, this, &TestHttpsServer::accept);
  connect(&_server, &QSslServer::errorOccurred, this,
          [this](QSslSocket* socket, QAbstractSocket::SocketError) {
            // Errors after encryption is up are not handshake failures. One failing socket can
            // report several errors, so the property makes it count once.
            if (socket->isEncrypted() || socket->property("qoxHandshakeFailed").toBool()) return;
            socket->setProperty("qoxHandshakeFailed", true);
            ++_handshakeFailures;
          });
  // Port 0 lets the system choose a free port, which port() then reports.
  if (!_server.listen(QHostAddress::LocalHost, port)) {
    throw std::runtime_error("test server: cannot listen: " + _server.errorString().toStdString());
  }
}

TestHttpsServer::~TestHttpsServer() {
  // Sockets closing during teardown would otherwise call back into a server that is being taken
  // apart.
  for (auto& [socket, connection] : _connections) disconnect(socket, nullptr, this, nullptr);
  _connections.clear();
  _held.clear();
  _server.close();
}

quint16 TestHttpsServer::port() const { return _server.serverPort(); }

QUrl TestHttpsServer::url(const QString& pathAndQuery, const QString& host) const {
  return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port()).arg(pathAndQuery));
}

void TestHttpsServer::setAnswer(const QByteArray& path, TestHttpAnswer answer) {
  setAnswers(path, {std::move(answer)});
}

void TestHttpsServer::setAnswers(const QByteArray& path, QList<TestHttpAnswer> answers) {
  _scripts.insert(path, std::move(answers));
  // Starts the new script at its first answer, even if the path was requested before.
  _served.remove(path);
}

void TestHttpsServer::release() {
  // The list is emptied first because a continued answer may be held again: one with both holdHead
  // and holdBody needs two calls to release.
  const auto held = std::exchange(_held, {});
  for (const auto& [socket, next] : held) {
    if (_connections.count(socket) != 0) next();
  }
}

int TestHttpsServer::requestCount(const QByteArray& path) const {
  int count = 0;
  for (const auto& request : _requests) count += request.path == path ? 1 : 0;
  return count;
}

void TestHttpsServer::accept() {
  while (_server.hasPendingConnections()) {
    auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection());
    if (socket == nullptr) continue;
    ++_handshakesCompleted;
    _connections.emplace(socket, std::make_unique<Connection>());
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
      const auto it = _connections.find(socket);
      if (it == _connections.end()) return;
      // The client left before its answer was finished; a connection this server closes on purpose
      // has the flag cleared beforehand and is not counted.
      if (it->second->answering) ++_abandonedAnswers;
      // An answer held for a connection that is gone no longer waits.
      _held.removeIf([socket](const auto& held) { return held.first == socket; });
      _connections.erase(it);
      socket->deleteLater();
    });
    // Data may have arrived before readyRead was connected, and no further signal need come for
    // it.
    onReadable(socket);
  }
}

void TestHttpsServer::onReadable(QSslSocket* socket) {
  const auto it = _connections.find(socket);
  if (it == _connections.end()) return;
  it->second->buffer.append(socket->readAll());
  serveNext(socket);
}

void TestHttpsServer::serveNext(QSslSocket* socket) {
  const auto it = _connections.find(socket);
  if (it == _connections.end()) return;
  Connection& connection = *it->second;
  // One answer at a time for each connection; a request that arrives meanwhile stays in the
  // buffer, so answers keep the order of the requests.
  if (connection.answering) return;

  const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) {
    if (connection.buffer.size() > kMaxHead) socket->disconnectFromHost();
    return;
  }
  TestHttpRequest request;
  if (!parseHead(QByteArrayView(connection.buffer).first(headEnd), request)) {
    socket->disconnectFromHost();
    return;
  }
  bool lengthOk = true;
  const QByteArray lengthText = request.header("Content-Length");
  // No Content-Length means no body. Text that is not a number clears lengthOk and ends the
  // connection below.
  const qsizetype length = lengthText.isNull() ? 0 : lengthText.toLongLong(&lengthOk);
  if (!lengthOk || length < 0) {
    socket->disconnectFromHost();
    return;
  }
  // The 4 is the blank line's "\r\n\r\n": with a head of 100 bytes and a body of 20, the request
  // takes 124 bytes.
  const qsizetype total = headEnd + 4 + length;
  // The body is still incomplete; the head stays in the buffer and is parsed again when more bytes
  // come.
  if (connection.buffer.size() < total) return;
  request.body = connection.buffer.sliced(headEnd + 4, length);
  // Removes just this request, leaving the start of a following one in place.
  connection.buffer.remove(0, total);
  connection.answering = true;
  connection.closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

  // Recorded before any delay or hold, so a test can see the request while its answer is still
  // waiting.
  _requests.append(request);
  const TestHttpAnswer answer = answerFor(request);

  afterPause(socket, answer.headDelay, answer.holdHead, [this, socket, answer] {
    if (answer.closeConnection) {
      const auto it = _connections.find(socket);
      // Cleared before disconnecting, so this intended close does not count as an abandoned
      // answer.
      if (it != _connections.end()) it->second->answering = false;
      socket->disconnectFromHost();
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    // A length set by the answer is kept as it is, even when it differs from the body's size.
    if (!bodiless && !hasHeader(answer.headers, "Content-Length")) {
      head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    afterPause(socket, answer.bodyDelay, answer.holdBody, [this, socket, answer] {
      writeBody(socket, answer.body, [this, socket] {
        const auto it = _connections.find(socket);
        if (it == _connections.end()) return;
        it->second->answering = false;
        if (it->second->closeAfter) {
          socket->disconnectFromHost();
          return;
        }
        // The client may have sent its next request already, in which case no new readyRead would
        // start it.
        serveNext(socket);
      });
    });
  });
}

// Feeds a large body in pieces of 1 MiB, adding one only while less than that is waiting in the
// socket, so the whole body is not queued at once. The done callback runs when the last piece has
// been handed to the socket, which can be before it is sent.
void TestHttpsServer::writeBody(QSslSocket* socket, QByteArray body, std::function<void()> done) {
  static constexpr qsizetype kPiece = 1 << 20;
  if (body.size() <= kPiece) {
    socket->write(body);
    done();
    return;
  }
  auto written = std::make_shared<qsizetype>(0);
  // Shared with the lambda so that it can undo its own connection, which does not exist yet when
  // the lambda is made.
  auto feeding = std::make_shared<QMetaObject::Connection>();
  auto feed = [socket, body, written, feeding, done] {
    while (*written < body.size() && socket->bytesToWrite() < kPiece) {
      const qsizetype piece = std::min(kPiece, body.size() - *written);
      socket->write(body.constData() + *written, piece);
      *written += piece;
    }
    if (*written < body.size()) return;
    // Disconnecting may destroy the connected copy of this lambda along with its captures, so the
    // callback is copied to the stack first.
    const std::function<void()> then = done;
    QObject::disconnect(*feeding);
    then();
  };
  *feeding = connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
  feed();
}

// Runs the next step of an answer after the delay, or at once when there is none. With hold set,
// the step is then parked until release, so the delay passes first and the hold begins after it.
void TestHttpsServer::afterPause(QSslSocket* socket, std::chrono::milliseconds delay, bool hold,
                                 std::function<void()> next) {
  auto go = [this, socket, hold, next = std::move(next)] {
    // The client may have gone during the delay, and then the step is dropped.
    if (_connections.count(socket) == 0) return;
    if (hold) {
      _held.append({socket, next});
    } else {
      next();
    }
  };
  if (delay.count() > 0) {
    // With the socket as context, the timer does not fire once the socket has been deleted.
    QTimer::singleShot(delay, socket, go);
  } else {
    go();
  }
}

TestHttpAnswer TestHttpsServer::answerFor(const TestHttpRequest& request) {
  const QByteArray& path = request.path;
  const auto script = _scripts.constFind(path);
  // A script with answers comes before the handler; an empty list counts as no script.
  if ((script == _scripts.constEnd() || script->isEmpty()) && _handler) return _handler(request);
  if (script == _scripts.constEnd() || script->isEmpty()) {
    TestHttpAnswer missing = TestHttpAnswer::ok("no answer for " + path + "\n");
    missing.status = 404;
    return missing;
  }
  const int index = _served.value(path, 0);
  _served.insert(path, index + 1);
  // The last answer repeats: with two answers, the third request has index 2 and gets the one at
  // index 1.
  return script->at(std::min<qsizetype>(index, script->size() - 1));
}

}  // namespace qox::testing
