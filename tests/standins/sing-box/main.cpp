// A stand-in for the sing-box engine in tests.
//
//   sing-box run -c PATH
//
// Reads the configuration at PATH and decodes it as strictly as sing-box does (the member tables
// of common/singbox: unknown members refused in every typed object with the decoder's
// "json: unknown field", every value checked by its kind, typed objects by their type, names
// matched exactly or else ignoring letter case); a configuration it refuses ends it at once
// with status 1 and one line on standard error, as sing-box ends:
//   FATAL[0000] decode config at PATH: outbounds[1].transport: json: unknown field "host"
// Otherwise it serves the control API (GET /version, /proxies, /proxies/NAME,
// /proxies/NAME/delay, /connections; PUT /proxies/NAME to choose a selector's member) on
// experimental.clash_api.external_controller, asking for
// "Authorization: Bearer <experimental.clash_api.secret>" when a secret is set, and writes log
// lines to standard output.
//
// Scripted behaviours come from the JSON object in the file that the environment variable
// QOX_STANDIN_SCRIPT names (none when it is unset or the file is missing), never from the
// configuration, which holds only what sing-box accepts:
//   "exit": N              end by itself with code N (after "exit_after_ms", default 0)
//   "exit_after_ms": N
//   "start_delay_ms": N    wait before listening
//   "ignore_sigterm": true keep running on SIGTERM (otherwise SIGTERM ends it with code 0;
//                          nothing sends it on Windows, where a parent ends the engine with
//                          TerminateProcess or by closing its job object, so there it changes
//                          nothing)
//   "delays": {"tag": N}   the delay a proxy reports (default 50; 0 answers 504 "Timeout")
//   "delay_answers": {"tag": [{"status": S, "delay": N, "latency_ms": L, "stall": B}, ...]}
//                          the answers to a proxy's delay tests in turn (the last one repeats);
//                          "delay" goes into a 200 answer's body (a missing one leaves it out),
//                          "stall" never answers
//   "delay_latency_ms": N  how long every delay test takes by default (default 0)
//   "now": {"group": "member"}      a group's current member at start ("" for none)
//   "history": {"tag": [...]}       a proxy's delay history at start
//   "routes": {"METHOD /path": {"status": S, "body": JSON, "latency_ms": L, "stall": B}}
//                          a fixed answer to one request line (after the bearer check)
//
// GET /proxies lists "GLOBAL" (type "Fallback", every outbound but direct, block and dns)
// first, then the outbounds in the configuration's order, as the real engine does.
// Requests are served concurrently, each connection on its own. GET /qox_standin/stats (behind
// the same bearer check) tells tests what the engine was asked:
//   {"requests": ["GET /proxies", ...], "delay_tests": [{"proxy":..., "url":..., "timeout":...}],
//    "delays_in_flight": N, "max_delays_in_flight": M}
//
// The first lines tell tests what the engine saw:
//   standin: pid P ppid Q pgid G
//   standin: cwd DIR
//   standin: args ARG1 ARG2 ...
//   standin: stdin null|other
//   standin: fds 0 1 2 ...
//   standin: listening HOST:PORT   (the actual port when the configuration asks for port 0)
// and then, for each request, "standin: received METHOD PATH" when it has been read and
// "standin: METHOD PATH STATUS" when it has been answered.
// A control address it cannot listen on ends it as it ends sing-box: with status 1 after the
// line "FATAL[0000] start service: start clash api server: listen tcp ADDRESS: bind: REASON".
//
// The same source builds sing-box.exe for Windows (system_shim.h holds what differs), with the
// same behaviour and lines, except:
//   - the first line is "standin: pid P ppid Q job yes|no", telling whether it runs inside a
//     job object (what a Windows parent uses where a POSIX one uses a process group);
//   - "standin: stdin null" is for the NUL device;
//   - there is no "standin: fds" line: Windows has no list of a process's open descriptors;
//   - REASON is the system's message ("Only one usage of each socket address ... is normally
//     permitted."), as sing-box words a system error there; where the system has no text for
//     the error (Wine has none for a taken port) it is "winapi error #10048";
//   - the lines end in "\n" alone, never "\r\n";
//   - the listener is not SO_REUSEADDR, which on Windows would let it share a port that another
//     program is listening on.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/singbox/singbox_decoder.h"
#include "tests/standins/sing-box/system_shim.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) { stopRequested = 1; }

void logLine(const std::string& line) { std::cout << "standin: " << line << "\n" << std::flush; }

// The engine's last words when it cannot go on: one FATAL line on standard error, status 1.
[[noreturn]] void fatal(const std::string& text) {
  std::cerr << "FATAL[0000] " << text << "\n" << std::flush;
  std::exit(1);
}

// The configuration at the path, decoded as sing-box decodes it; fatal when it refuses it.
json readConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fatal("read config at " + path + ": open " + path + ": " + std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  nlohmann::ordered_json config;  // in document order, so the first problem is the one named
  try {
    config = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& error) {
    fatal("decode config at " + path + ": " + error.what());
  }
  if (const auto refusal = qox::common::singbox::decodeConfig(config)) {
    fatal("decode config at " + path + ": " + refusal->text);
  }
  return json::parse(text);
}

// The test's script: the object in the file QOX_STANDIN_SCRIPT names, else an empty one.
json readScript() {
  const char* path = std::getenv("QOX_STANDIN_SCRIPT");
  if (path == nullptr || *path == '\0') return json::object();
  std::ifstream file(path, std::ios::binary);
  if (!file) return json::object();
  const json script = json::parse(file, nullptr, false);
  return script.is_object() ? script : json::object();
}

struct Proxy {
  std::string type;  // the engine's type name as the control API spells it
  std::vector<std::string> members;
  std::string now;
  json history = json::array();
};

// One scripted answer.
struct Answer {
  int status = 200;
  std::string body;
  int latencyMs = 0;
  bool stall = false;
};

struct DelayScript {
  std::vector<json> answers;
  std::size_t used = 0;
};

struct Engine {
  std::string secret;
  std::map<std::string, Proxy> proxies;
  std::vector<std::string> order;  // the answer's order: GLOBAL, then the configuration's
  std::map<std::string, int> delays;
  std::map<std::string, DelayScript> delayAnswers;
  int delayLatencyMs = 0;
  json routes = json::object();
  json requests = json::array();
  json delayTests = json::array();
  int delaysInFlight = 0;
  int maxDelaysInFlight = 0;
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
  Proxy global{"Fallback", {}, "", json::array()};
  engine.order.push_back("GLOBAL");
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
    if (type != "direct" && type != "block" && type != "dns") global.members.push_back(tag);
    engine.order.push_back(tag);
    engine.proxies[tag] = proxy;
  }
  global.now = global.members.empty() ? "" : global.members.front();
  engine.proxies["GLOBAL"] = global;
}

json proxyJson(const std::string& name, const Proxy& proxy) {
  json out = {{"name", name}, {"type", proxy.type}, {"udp", true}, {"history", proxy.history}};
  if (proxy.type == "Selector" || proxy.type == "URLTest" || proxy.type == "Fallback") {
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

// The value of one query parameter, percent-decoded; empty when absent.
std::string queryValue(const std::string& query, const std::string& key) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, amp - at);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      return equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1));
    }
    at = amp + 1;
  }
  return "";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm parts = standin::utcTime(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request from the bytes read so far: nothing while it is incomplete; `broken` when it
// can never become one.
std::optional<Request> parseRequest(const std::string& data, bool& broken) {
  const std::size_t headerEnd = data.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    broken = data.size() > 65536;
    return std::nullopt;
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
  const auto length = request.headers.find("content-length");
  const std::size_t want =
      length == request.headers.end()
          ? 0
          : static_cast<std::size_t>(std::strtoul(length->second.c_str(), nullptr, 10));
  if (data.size() - headerEnd - 4 < want) {
    broken = want > 65536;
    return std::nullopt;
  }
  request.body = data.substr(headerEnd + 4, want);
  return request;
}

std::string response(int status, const std::string& body) {
  static const std::map<int, std::string> reasons = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {500, "Internal Server Error"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  const auto reason = reasons.find(status);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    (reason == reasons.end() ? std::string("Status") : reason->second) + "\r\n";
  out += "Content-Type: application/json\r\nConnection: close\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

std::string message(const std::string& text) { return json{{"message", text}}.dump(); }

Answer answer(int status, std::string body) { return Answer{status, std::move(body), 0, false}; }

// A scripted answer: {"status", "body" (JSON, a text body as it is), "latency_ms", "stall"}.
Answer scripted(const json& script, int defaultStatus) {
  Answer out;
  out.status = script.value("status", defaultStatus);
  if (script.contains("body")) {
    out.body =
        script["body"].is_string() ? script["body"].get<std::string>() : script["body"].dump();
  }
  out.latencyMs = script.value("latency_ms", 0);
  out.stall = script.value("stall", false);
  return out;
}

Answer delayTest(const std::string& name, const Request& request, Engine& engine) {
  engine.delayTests.push_back({{"proxy", name},
                               {"url", queryValue(request.query, "url")},
                               {"timeout", queryValue(request.query, "timeout")}});
  Answer out;
  out.latencyMs = engine.delayLatencyMs;
  int delay = 50;
  const auto script = engine.delayAnswers.find(name);
  if (script != engine.delayAnswers.end() && !script->second.answers.empty()) {
    DelayScript& turns = script->second;
    const json& turn = turns.answers[std::min(turns.used, turns.answers.size() - 1)];
    ++turns.used;
    out.status = turn.value("status", 200);
    out.latencyMs = turn.value("latency_ms", engine.delayLatencyMs);
    out.stall = turn.value("stall", false);
    if (out.status != 200) {
      out.body = message(out.status == 504 ? "Timeout" : "An error occurred in the delay test");
      return out;
    }
    if (!turn.contains("delay")) {
      out.body = "{}";
      return out;
    }
    out.body = json{{"delay", turn["delay"]}}.dump();
    if (turn["delay"].is_number_integer()) delay = turn["delay"].get<int>();
  } else {
    const auto fixed = engine.delays.find(name);
    if (fixed != engine.delays.end()) delay = fixed->second;
    if (delay <= 0) {
      out.status = 504;
      out.body = message("Timeout");
      return out;
    }
    out.body = json{{"delay", delay}}.dump();
  }
  if (delay > 0) engine.proxies[name].history.push_back({{"time", utcNow()}, {"delay", delay}});
  return out;
}

// The answer to one request; `isDelay` tells whether it was a delay test.
Answer serve(const Request& request, Engine& engine, bool& isDelay) {
  isDelay = false;
  const auto auth = request.headers.find("authorization");
  if (!engine.secret.empty() &&
      (auth == request.headers.end() || auth->second != "Bearer " + engine.secret)) {
    return answer(401, message("Unauthorized"));
  }
  const std::string& path = request.path;
  if (request.method == "GET" && path == "/qox_standin/stats") {
    return answer(200, json{{"requests", engine.requests},
                            {"delay_tests", engine.delayTests},
                            {"delays_in_flight", engine.delaysInFlight},
                            {"max_delays_in_flight", engine.maxDelaysInFlight}}
                           .dump());
  }
  engine.requests.push_back(request.method + " " + path);
  const std::string line = request.method + " " + path;
  if (engine.routes.contains(line) && engine.routes[line].is_object()) {
    return scripted(engine.routes[line], 200);
  }
  if (request.method == "GET" && path == "/version") {
    return answer(200,
                  json{{"version", "sing-box standin"}, {"premium", true}, {"meta", true}}.dump());
  }
  if (request.method == "GET" && path == "/connections") {
    return answer(
        200,
        json{
            {"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", json::array()}, {"memory", 0}}
            .dump());
  }
  if (request.method == "GET" && path == "/proxies") {
    // Written by hand to keep the answer's order (GLOBAL, then the configuration's).
    std::string all = "{";
    for (const auto& name : engine.order) {
      if (all.size() > 1) all += ",";
      all += json(name).dump() + ":" + proxyJson(name, engine.proxies[name]).dump();
    }
    return answer(200, "{\"proxies\":" + all + "}}");
  }
  const std::string prefix = "/proxies/";
  if (path.rfind(prefix, 0) != 0) return answer(404, message("Resource not found"));
  std::string rest = path.substr(prefix.size());
  const bool delay = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/delay") == 0;
  if (delay) rest.resize(rest.size() - 6);
  // A tag is one path segment: an unencoded "/" in it names another resource.
  if (rest.find('/') != std::string::npos) return answer(404, message("Resource not found"));
  const std::string name = percentDecode(rest);
  const auto found = engine.proxies.find(name);
  if (found == engine.proxies.end()) return answer(404, message("Resource not found"));
  Proxy& proxy = found->second;
  if (delay && request.method == "GET") {
    isDelay = true;
    return delayTest(name, request, engine);
  }
  if (!delay && request.method == "GET") return answer(200, proxyJson(name, proxy).dump());
  if (!delay && request.method == "PUT") {
    const json body = json::parse(request.body, nullptr, false);
    if (proxy.type != "Selector") return answer(400, message("Must be a Selector"));
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      return answer(400, message("Body invalid"));
    }
    const std::string choice = body["name"].get<std::string>();
    bool member = false;
    for (const auto& m : proxy.members) member = member || m == choice;
    if (!member) return answer(400, message("Selector update error: not found"));
    proxy.now = choice;
    logLine("selected " + name + " " + choice);
    return answer(204, "");
  }
  return answer(405, message("Method not allowed"));
}

// One client connection: reading its request, then waiting to answer it.
struct Connection {
  standin::Socket socket = standin::kNoSocket;
  std::string in;
  bool answered = false;  // the request is read and its answer decided
  bool delay = false;     // counted among the delay tests in flight
  bool stall = false;
  Clock::time_point due;
  std::string out;
  std::string label;
  int status = 0;
};

void sendAll(standin::Socket socket, const std::string& out) {
  const char* data = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const long sent = standin::sendSome(socket, data, left);
    if (sent <= 0) return;
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

// Ends a connection; a delay test that was still waiting leaves the count.
void finish(Connection& connection, Engine& engine) {
  if (connection.delay) --engine.delaysInFlight;
  connection.delay = false;
  standin::closeSocket(connection.socket);
  connection.socket = standin::kNoSocket;
}

void logStartFacts(int argc, char** argv) {
  logLine(standin::processFacts());
  logLine("cwd " + standin::currentDir());
  std::string args = "args";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  logLine(args);
  logLine(std::string("stdin ") + (standin::stdinIsNull() ? "null" : "other"));
  if (const auto fds = standin::openDescriptors()) {
    std::string list = "fds";
    for (const int fd : *fds) list += " " + std::to_string(fd);
    logLine(list);
  }
}

// The listening socket; none, with the system's socket error set, when it cannot listen there.
standin::Socket listenOn(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    standin::setSocketError(standin::kInvalidArgument);
    return standin::kNoSocket;
  }
  std::string host = address.substr(0, colon);
  const int port = std::atoi(address.substr(colon + 1).c_str());
  const bool six = host.size() > 1 && host.front() == '[';
  if (six) host = host.substr(1, host.size() - 2);
  const standin::Socket fd = standin::openStreamSocket(six ? AF_INET6 : AF_INET);
  if (fd == standin::kNoSocket) return standin::kNoSocket;
  standin::allowRebind(fd);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (six) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
      standin::closeSocket(fd);
      standin::setSocketError(standin::kInvalidArgument);
      return standin::kNoSocket;
    }
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) {
      standin::closeSocket(fd);
      standin::setSocketError(standin::kInvalidArgument);
      return standin::kNoSocket;
    }
    length = sizeof *in4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    const int error = standin::socketError();
    standin::closeSocket(fd);
    standin::setSocketError(error);
    return standin::kNoSocket;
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
  standin::plainStandardStreams();
  standin::startSockets();
  logStartFacts(argc, argv);
  if (argc != 4 || std::string(argv[1]) != "run" || std::string(argv[2]) != "-c") {
    std::cerr << "usage: sing-box run -c PATH\n";
    return 2;
  }
  const json config = readConfig(argv[3]);
  const json script = readScript();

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
  if (script.contains("delay_answers") && script["delay_answers"].is_object()) {
    for (const auto& [name, value] : script["delay_answers"].items()) {
      if (value.is_array()) engine.delayAnswers[name].answers.assign(value.begin(), value.end());
    }
  }
  engine.delayLatencyMs = script.value("delay_latency_ms", 0);
  if (script.contains("now") && script["now"].is_object()) {
    for (const auto& [name, value] : script["now"].items()) {
      if (engine.proxies.count(name) && value.is_string()) {
        engine.proxies[name].now = value.get<std::string>();
      }
    }
  }
  if (script.contains("history") && script["history"].is_object()) {
    for (const auto& [name, value] : script["history"].items()) {
      if (engine.proxies.count(name) && value.is_array()) engine.proxies[name].history = value;
    }
  }
  if (script.contains("routes") && script["routes"].is_object()) engine.routes = script["routes"];

  standin::Socket listener = standin::kNoSocket;
  const json api = config.contains("experimental")
                       ? config["experimental"].value("clash_api", json::object())
                       : json::object();
  if (api.contains("external_controller")) {
    engine.secret = api.value("secret", "");
    const std::string address = api["external_controller"].get<std::string>();
    listener = listenOn(address);
    if (listener == standin::kNoSocket) {
      // As sing-box ends when its control API cannot listen: a FATAL line and status 1.
      const std::string reason = standin::socketErrorText(standin::socketError());
      std::cout << "FATAL[0000] start service: start clash api server: listen tcp " << address
                << ": bind: " << reason << "\n"
                << std::flush;
      return 1;
    }
  }
  logLine("started");

  std::vector<Connection> connections;
  while (!stopRequested) {
    if (exitAt && Clock::now() >= *exitAt) {
      logLine("exiting with " + std::to_string(exitCode));
      return exitCode;
    }
    // Answers that are due.
    const auto now = Clock::now();
    for (auto& connection : connections) {
      if (connection.answered && !connection.stall && connection.socket != standin::kNoSocket &&
          connection.due <= now) {
        sendAll(connection.socket, connection.out);
        logLine(connection.label + " " + std::to_string(connection.status));
        finish(connection, engine);
      }
    }
    connections.erase(
        std::remove_if(connections.begin(), connections.end(),
                       [](const Connection& c) { return c.socket == standin::kNoSocket; }),
        connections.end());

    int waitMs = 20;
    for (const auto& connection : connections) {
      if (connection.answered && !connection.stall) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(connection.due - now).count();
        waitMs = std::clamp(static_cast<int>(left), 0, waitMs);
      }
    }
    std::vector<standin::PollEntry> waits;
    if (listener != standin::kNoSocket) waits.push_back({listener, POLLIN, 0});
    for (const auto& connection : connections) waits.push_back({connection.socket, POLLIN, 0});
    if (waits.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      continue;
    }
    if (standin::pollSockets(waits, waitMs) <= 0) continue;

    std::size_t index = 0;
    if (listener != standin::kNoSocket) {
      if (waits[0].revents & POLLIN) {
        const standin::Socket client = standin::acceptClient(listener);
        if (client != standin::kNoSocket) {
          Connection connection;
          connection.socket = client;
          connections.push_back(std::move(connection));
        }
      }
      index = 1;
    }
    for (std::size_t i = 0; index < waits.size(); ++i, ++index) {
      Connection& connection = connections[i];
      if (!(waits[index].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const long got = standin::receiveSome(connection.socket, buffer, sizeof buffer);
      if (got <= 0) {
        // The client went away (or broke the connection) before its answer.
        if (connection.answered) logLine(connection.label + " abandoned");
        finish(connection, engine);
        continue;
      }
      if (connection.answered) continue;  // bytes after the request are ignored
      connection.in.append(buffer, static_cast<std::size_t>(got));
      bool broken = false;
      const auto request = parseRequest(connection.in, broken);
      if (broken) {
        finish(connection, engine);
        continue;
      }
      if (!request) continue;
      connection.label = request->method + " " + request->path;
      logLine("received " + connection.label);
      bool isDelay = false;
      const Answer reply = serve(*request, engine, isDelay);
      connection.answered = true;
      connection.status = reply.status;
      connection.out = response(reply.status, reply.body);
      connection.stall = reply.stall;
      connection.due = Clock::now() + std::chrono::milliseconds(reply.latencyMs);
      if (isDelay) {
        connection.delay = true;
        ++engine.delaysInFlight;
        engine.maxDelaysInFlight = std::max(engine.maxDelaysInFlight, engine.delaysInFlight);
      }
    }
  }
  logLine("stopping on signal");
  return 0;
}
