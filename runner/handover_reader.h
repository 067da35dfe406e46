#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace qox::runner {

// The messages of handover_wire.h decoded from what one hand-over connection sends, in
// whatever pieces the bytes arrive: never more than one header and one record are held, and
// the data of a refused record is skipped as it comes, unkept.
class HandoverReader {
 public:
  struct Message {
    enum class Kind {
      bringForward,  // answered 1 once the window was asked to come forward
      copyData,      // a record of an accepted size: answered 1 when the window took it
      refused,       // a record of size 0 or above the link limit: answered 0, its data skipped
    };
    Kind kind;
    std::uint32_t dataWord = 0;
    QByteArray record;
  };

  // How many bytes the next feed may take.
  qint64 room() const;
  // Takes bytes (at most room()) and appends the messages they complete, in order. False once
  // the stream holds a message of an unknown kind: the connection is then aborted (the
  // messages before it still count).
  bool feed(const QByteArray& bytes, std::vector<Message>& messages);

 private:
  QByteArray _buffer;
  std::uint64_t _skip = 0;  // bytes of a refused record still to come
  bool _broken = false;
};

}  // namespace qox::runner
