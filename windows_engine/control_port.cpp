/*
 * Probes loopback ports by listening on them; the probe's destructor frees the port on return.
 */
#include "windows_engine/control_port.h"

#include <QHostAddress>
#include <QTcpServer>

namespace qox::core {

int chooseControlPort(int preferred) {
  QTcpServer probe;
  if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(preferred))) return preferred;
  // With no port to be had, the preferred one is returned.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return preferred;
  return probe.serverPort();
}

}  // namespace qox::core
