#pragma once

#include <QByteArray>
#include <QTcpServer>

#include <map>
#include <string>
#include <vector>

namespace qox::testing {

// A plain HTTP/1.1 server on 127.0.0.1 (a free port) that answers every request with the
// scripted raw bytes and closes the connection, or holds it without answering. Records what
// it was asked.
class ScriptedHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  ScriptedHttpServer();
  ~ScriptedHttpServer();

  int port() const { return _server.serverPort(); }

  // Every later request gets this status, body and content type.
  void answer(int status, const QByteArray& body,
              const QByteArray& contentType = "application/json");
  // Every later request is read and left without an answer.
  void hold() { _hold = true; }

  const std::vector<Request>& requests() const { return _requests; }

 private:
  void serve(class QTcpSocket* socket);

  QTcpServer _server;
  QByteArray _reply;
  bool _hold = false;
  std::vector<Request> _requests;
};

}  // namespace qox::testing
