#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "helper/helper_service.h"
#include "helper/owned_handle.h"
#include "helper/service_host.h"

namespace qox::helper {

namespace {

// Tells systemd how the service is doing, over $NOTIFY_SOCKET when it is set (a path, or an
// abstract name after "@"). Nothing is told when the variable is missing or the send fails.
void notifySystemd(std::string_view state) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  if (target == nullptr || (target[0] != '/' && target[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t size = std::strlen(target);
  if (size >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, target, size);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const OwnedHandle fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  (void)::sendto(static_cast<int>(fd.get()), state.data(), state.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
}

void reportToSystemd(const ServiceStatus& status) {
  if (status.state == ServiceState::running) notifySystemd("READY=1\nSTATUS=serving");
  if (status.state == ServiceState::stopPending) notifySystemd("STOPPING=1");
}

// SIGINT and SIGTERM become stop requests. They are blocked before the first thread starts,
// so every thread inherits the mask and only sigwait takes them; a client that goes away is a
// failed write, never a SIGPIPE. (Engines start with every signal reset.)
int runWithSignals(const StatusReport& report) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);

  const ControlRequests requests = [&stops]() -> std::optional<ServiceControl> {
    int signal = 0;
    if (sigwait(&stops, &signal) != 0) return std::nullopt;
    return ServiceControl::stop;
  };
  const ServiceExit exit = helperService().Execute(requests, report);
  return exit.code == 0 ? 0 : 1;
}

}  // namespace

PipeError runningAsService(bool& service) {
  const char* invocation = std::getenv("INVOCATION_ID");
  service = invocation != nullptr && *invocation != '\0';
  return std::nullopt;
}

int runService() { return runWithSignals(reportToSystemd); }

int runConsole() {
  return runWithSignals([](const ServiceStatus&) {});
}

}  // namespace qox::helper
