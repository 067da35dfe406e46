#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <map>

#include "runner/handover_reader.h"
#include "runner/primary_window.h"

class QLocalSocket;

namespace qox::runner {

// The first instance's end of the hand-over on Linux: a local socket only the user can reach,
// in the user's runtime folder, where later starts hand over their link and ask the window to
// come forward (the messages of handover_wire.h).
class HandoverServer final : public QObject {
 public:
  explicit HandoverServer(PrimaryWindow& window, QObject* parent = nullptr);
  ~HandoverServer() override;

  // Listens at the path. The caller holds the instance lock, so a socket file left there by an
  // earlier run that ended abnormally is stale and is replaced. False when listening failed.
  bool listen(const QString& path);
  QString errorString() const { return _server.errorString(); }

 private:
  void accept();
  void serve(QLocalSocket* socket);

  PrimaryWindow& _window;
  QLocalServer _server;
  // What each connection has sent that is not handled yet.
  std::map<QLocalSocket*, HandoverReader> _pending;
};

}  // namespace qox::runner
