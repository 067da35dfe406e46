#include <QElapsedTimer>
#include <QLocalSocket>

#include "runner/handover_wire.h"
#include "runner/running_instance.h"
#include "runner/runtime_folder.h"

namespace qox::runner {
namespace {

void appendWord(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.append(static_cast<char>((value >> shift) & 0xff));
}

// The first instance's hand-over socket in the user's runtime folder. Blocking calls: the
// second start has no event loop and nothing else to do while it waits.
class LocalRunningInstance final : public RunningInstance {
 public:
  explicit LocalRunningInstance(std::optional<QString> path) : _path(std::move(path)) {}

  bool find() override {
    if (!_path) return false;
    _socket.abort();
    _socket.connectToServer(*_path);
    return _socket.waitForConnected(kWindowSearchPauseMs);
  }

  HandoverOutcome sendLink(const std::string& record, std::chrono::milliseconds timeout) override {
    QByteArray message;
    message.append(static_cast<char>(kCopyDataMessage));
    appendWord(message, kLinkCopyDataId);
    appendWord(message, static_cast<std::uint32_t>(record.size()));
    message.append(record.data(), static_cast<qsizetype>(record.size()));
    const std::optional<char> reply = exchange(message, timeout);
    if (!reply) return HandoverOutcome::NotResponding;
    return *reply == 1 ? HandoverOutcome::Taken : HandoverOutcome::NotTaken;
  }

  void bringForward(std::chrono::milliseconds timeout) override {
    // The window comes forward whatever the hand-over gave, also after a connection that broke.
    if (_socket.state() != QLocalSocket::ConnectedState && !find()) return;
    exchange(QByteArray(1, static_cast<char>(kBringForwardMessage)), timeout);
  }

 private:
  // Sends one message and waits for its one-byte answer within the time-out.
  std::optional<char> exchange(const QByteArray& message, std::chrono::milliseconds timeout) {
    if (_socket.state() != QLocalSocket::ConnectedState) return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] {
      return static_cast<int>(std::max<qint64>(0, timeout.count() - clock.elapsed()));
    };
    _socket.write(message);
    while (_socket.bytesToWrite() > 0 && _socket.state() == QLocalSocket::ConnectedState) {
      if (!_socket.waitForBytesWritten(left())) break;
    }
    while (_socket.bytesAvailable() < 1 && _socket.state() == QLocalSocket::ConnectedState &&
           left() > 0) {
      if (!_socket.waitForReadyRead(left())) break;
    }
    // A refusal may come with the connection closed behind it; the answer is still there.
    if (_socket.bytesAvailable() < 1) return std::nullopt;
    char reply = 0;
    _socket.getChar(&reply);
    return reply;
  }

  std::optional<QString> _path;
  QLocalSocket _socket;
};

}  // namespace

std::unique_ptr<RunningInstance> MakeRunningInstance(const std::u16string& lockName) {
  std::optional<QString> path;
  if (const std::optional<std::string> folder = UserRuntimeFolder()) {
    path = QString::fromStdString(InstanceFilePath(*folder, lockName, kHandoverSocketSuffix));
  }
  return std::make_unique<LocalRunningInstance>(std::move(path));
}

}  // namespace qox::runner
