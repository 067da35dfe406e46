#pragma once

#include <QByteArray>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qox::core {

// One answer of the local control API.
struct ControlApiAnswer {
  int status = 0;
  QByteArray contentType;
  QByteArray body;

  // The body as JSON (keys in the answer's order), read in the charset its content type names
  // (UTF-8 when it names none). Throws the parser's error on a body that is not JSON.
  nlohmann::ordered_json json() const;
};

// What the engine's answers say, read without the network (so each is checked against any
// bytes the engine might send).

// A /version answer: the non-empty "version" text of a 200 JSON object; none for anything else,
// a body that is not JSON included.
std::optional<std::string> answeredVersion(const ControlApiAnswer& answer);

// A /proxies/<selector> answer: the first text of its "all" list other than `excluded`; none
// for another status or shape. Throws the parser's error on a 200 body that is not JSON.
std::optional<std::string> firstMemberBesides(const ControlApiAnswer& answer,
                                              const std::string& excluded);

// A /proxies/<tag>/delay answer with status 200: whether it reports a delay (an integer above
// 0). A body that is not JSON reports none.
bool answeredDelay(const ControlApiAnswer& answer);

}  // namespace qox::core
