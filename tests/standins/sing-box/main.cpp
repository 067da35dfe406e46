// A stand-in for the sing-box engine in tests.
//
//   sing-box run -c PATH
//
// Reads the configuration at PATH, serves the control API (GET /version, /proxies,
// /proxies/NAME, /proxies/NAME/delay, /connections; PUT /proxies/NAME to choose a selector's
// member) on experimental.clash_api.external_controller, asking for
// "Authorization: Bearer <experimental.clash_api.secret>" when a secret is set, and writes log
// lines to standard output.
//
// Scripted behaviours come from the top-level member "qox_standin", which the real engine never
// sees (only tests write it, and the helper's configuration check lets unknown top-level
// members through):
//   "exit": N              end by itself with code N (after "exit_after_ms", default 0)
//   "exit_after_ms": N
//   "start_delay_ms": N    wait before listening
//   "ignore_sigterm": true keep running on SIGTERM (otherwise SIGTERM ends it with code 0)
//   "delays": {"tag": N}   the delay a proxy reports (default 50; 0 answers 504 "Timeout")
//
// The first lines tell tests what the engine saw:
//   standin: pid P ppid Q pgid G
//   standin: cwd DIR
//   standin: args ARG1 ARG2 ...
//   standin: stdin null|other
//   standin: fds 0 1 2 ...
//   standin: listening HOST:PORT   (the actual port when the configuration asks for port 0)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) { stopRequested = 1; }

void logLine(const std::string& line) { std::cout << "standin: " << line << "\n" << std::flush; }

struct Proxy {
  std::string type;  // the engine's type name as the control API spells it
  std::vector<std::string> members;
  std::string now;
};

struct Engine {
  std::string secret;
  std::map<std::string, Proxy> proxies;
  std::vector<std::string> order;
  std::map<std::string, int> delays;
};

std::string apiType(const std::string& type) {
  static const std::map<std::string, std::string> names = {{"selector", "Selector"},
                                                           {"urltest", "URLTest"},
                                                           {"direct", "Direct"},
                                                           {"block", "Reject"},
                                                           {"dns", "DNS"},
                                                           {"vless", "VLESS"},
                                                           {"shadowsocks", "Shadowsocks"},
                                                           {"trojan", "Trojan"},
                                                           {"vmess", "VMess"},
                                                           {"hysteria2", "Hysteria2"},
                                                           {"tuic", "TUIC"},
                                                           {"wireguard", "WireGuard"}};
  const auto found = names.find(type);
  return found == names.end() ? type : found->second;
}

void loadProxies(const json& config, Engine& engine) {
  if (!config.contains("outbounds") || !config["outbounds"].is_array()) return;
  for (const auto& outbound : config["outbounds"]) {
    if (!outbound.is_object() || !outbound.contains("tag")) continue;
    Proxy proxy;
    const std::string type = outbound.value("type", "direct");
    proxy.type = apiType(type);
    if (outbound.contains("outbounds") && outbound["outbounds"].is_array()) {
      for (const auto& member : outbound["outbounds"]) {
        if (member.is_string()) proxy.members.push_back(member.get<std::string>());
      }
      proxy.now = outbound.value("default", proxy.members.empty() ? "" : proxy.members.front());
    }
    const std::string tag = outbound["tag"].get<std::string>();
    engine.order.push_back(tag);
    engine.proxies[tag] = proxy;
  }
  engine.proxies["GLOBAL"] =
      Proxy{"Selector", engine.order, engine.order.empty() ? "" : engine.order.front()};
}

json proxyJson(const std::string& name, const Proxy& proxy) {
  json out = {{"name", name}, {"type", proxy.type}, {"udp", true}, {"history", json::array()}};
  if (proxy.type == "Selector" || proxy.type == "URLTest") {
    out["all"] = proxy.members;
    out["now"] = proxy.now;
  }
  return out;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Reads one request (headers, then a body of Content-Length bytes); nothing on a broken one.
std::optional<Request> readRequest(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 2000) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > 65536) return std::nullopt;
    headerEnd = data.find("\r\n\r\n");
  }
  Request request;
  std::istringstream head(data.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  std::string target;
  first >> request.method >> target;
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers[name] = value;
  }
  request.body = data.substr(headerEnd + 4);
  const auto length = request.headers.find("content-length");
  const std::size_t want =
      length == request.headers.end()
          ? 0
          : static_cast<std::size_t>(std::strtoul(length->second.c_str(), nullptr, 10));
  while (request.body.size() < want) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 2000) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

void reply(int fd, int status, const std::string& body) {
  static const std::map<int, std::string> reasons = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {504, "Gateway Timeout"}};
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasons.at(status) + "\r\n";
  out += "Content-Type: application/json\r\nConnection: close\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const char* data = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

std::string message(const std::string& text) { return json{{"message", text}}.dump(); }

// Answers one request; gives the status for the log.
int serve(int fd, const Request& request, Engine& engine) {
  const auto auth = request.headers.find("authorization");
  if (!engine.secret.empty() &&
      (auth == request.headers.end() || auth->second != "Bearer " + engine.secret)) {
    reply(fd, 401, message("Unauthorized"));
    return 401;
  }
  const std::string& path = request.path;
  if (request.method == "GET" && path == "/version") {
    reply(fd, 200, json{{"version", "sing-box standin"}, {"premium", true}, {"meta", true}}.dump());
    return 200;
  }
  if (request.method == "GET" && path == "/connections") {
    reply(
        fd, 200,
        json{
            {"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", json::array()}, {"memory", 0}}
            .dump());
    return 200;
  }
  if (request.method == "GET" && path == "/proxies") {
    json all = json::object();
    for (const auto& [name, proxy] : engine.proxies) all[name] = proxyJson(name, proxy);
    reply(fd, 200, json{{"proxies", all}}.dump());
    return 200;
  }
  const std::string prefix = "/proxies/";
  if (path.rfind(prefix, 0) != 0) {
    reply(fd, 404, message("Resource not found"));
    return 404;
  }
  std::string rest = path.substr(prefix.size());
  const bool delay = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/delay") == 0;
  if (delay) rest.resize(rest.size() - 6);
  const std::string name = percentDecode(rest);
  const auto found = engine.proxies.find(name);
  if (found == engine.proxies.end()) {
    reply(fd, 404, message("Resource not found"));
    return 404;
  }
  Proxy& proxy = found->second;
  if (delay && request.method == "GET") {
    const auto scripted = engine.delays.find(name);
    const int ms = scripted == engine.delays.end() ? 50 : scripted->second;
    if (ms <= 0) {
      reply(fd, 504, message("Timeout"));
      return 504;
    }
    reply(fd, 200, json{{"delay", ms}}.dump());
    return 200;
  }
  if (!delay && request.method == "GET") {
    reply(fd, 200, proxyJson(name, proxy).dump());
    return 200;
  }
  if (!delay && request.method == "PUT") {
    const json body = json::parse(request.body, nullptr, false);
    if (proxy.type != "Selector") {
      reply(fd, 400, message("Must be a Selector"));
      return 400;
    }
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      reply(fd, 400, message("Body invalid"));
      return 400;
    }
    const std::string choice = body["name"].get<std::string>();
    bool member = false;
    for (const auto& m : proxy.members) member = member || m == choice;
    if (!member) {
      reply(fd, 400, message("Selector update error: not found"));
      return 400;
    }
    proxy.now = choice;
    logLine("selected " + name + " " + choice);
    reply(fd, 204, "");
    return 204;
  }
  reply(fd, 405, message("Method not allowed"));
  return 405;
}

void logStartFacts(int argc, char** argv) {
  logLine("pid " + std::to_string(::getpid()) + " ppid " + std::to_string(::getppid()) + " pgid " +
          std::to_string(::getpgrp()));
  char cwd[4096];
  logLine(std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
  std::string args = "args";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  logLine(args);
  struct stat in {
  }, null{};
  const bool isNull = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                      S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
  logLine(std::string("stdin ") + (isNull ? "null" : "other"));
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  std::string list = "fds";
  for (const int fd : fds) list += " " + std::to_string(fd);
  logLine(list);
}

int listenOn(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  const int port = std::atoi(address.substr(colon + 1).c_str());
  const bool six = host.size() > 1 && host.front() == '[';
  if (six) host = host.substr(1, host.size() - 2);
  const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (six) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) return -1;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) return -1;
    length = sizeof *in4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  const int actual = six ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  logLine("listening " + (six ? "[" + host + "]" : host) + ":" + std::to_string(actual));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  logStartFacts(argc, argv);
  if (argc != 4 || std::string(argv[1]) != "run" || std::string(argv[2]) != "-c") {
    std::cerr << "usage: sing-box run -c PATH\n";
    return 2;
  }
  std::ifstream file(argv[3], std::ios::binary);
  if (!file) {
    logLine(std::string("cannot read ") + argv[3]);
    return 3;
  }
  const json config = json::parse(file, nullptr, false);
  if (!config.is_object()) {
    logLine("configuration is not a JSON object");
    return 3;
  }
  const json script = config.value("qox_standin", json::object());

  if (script.value("ignore_sigterm", false)) {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    std::signal(SIGTERM, onTerm);
  }
  std::signal(SIGINT, onTerm);

  const int startDelay = script.value("start_delay_ms", 0);
  if (startDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(startDelay));

  std::optional<Clock::time_point> exitAt;
  const int exitCode = script.value("exit", 0);
  if (script.contains("exit")) {
    exitAt = Clock::now() + std::chrono::milliseconds(script.value("exit_after_ms", 0));
  }

  Engine engine;
  loadProxies(config, engine);
  if (script.contains("delays") && script["delays"].is_object()) {
    for (const auto& [name, value] : script["delays"].items())
      engine.delays[name] = value.get<int>();
  }
  int listener = -1;
  const json api = config.contains("experimental")
                       ? config["experimental"].value("clash_api", json::object())
                       : json::object();
  if (api.contains("external_controller")) {
    engine.secret = api.value("secret", "");
    listener = listenOn(api["external_controller"].get<std::string>());
    if (listener < 0) {
      logLine("cannot listen on " + api["external_controller"].get<std::string>());
      return 4;
    }
  }
  logLine("started");

  while (!stopRequested) {
    if (exitAt && Clock::now() >= *exitAt) {
      logLine("exiting with " + std::to_string(exitCode));
      return exitCode;
    }
    pollfd wait{listener, POLLIN, 0};
    const int ready = ::poll(&wait, listener < 0 ? 0 : 1, 20);
    if (ready <= 0 || listener < 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (const auto request = readRequest(client)) {
      const int status = serve(client, *request, engine);
      logLine(request->method + " " + request->path + " " + std::to_string(status));
    }
    ::close(client);
  }
  logLine("stopping on signal");
  return 0;
}
