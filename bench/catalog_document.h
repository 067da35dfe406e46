/*
 * Builds the JSON text by plain concatenation, growing two lists in step and then setting them
 * into a fixed frame, so the same size always gives the same document.
 */
#pragma once

#include <string>

namespace qox::bench {

// A catalog-shaped JSON document of at least `bytes` bytes: locations with outbound tags and
// a sing-box profile with many outbounds, some text escaped, integers only.
inline std::string catalogDocument(std::size_t bytes) {
  std::string locations;
  std::string outbounds;
  // The size is checked before each round and leaves out the frame, so the result runs past the
  // requested bytes; 0 gives two empty lists.
  for (int i = 0; locations.size() + outbounds.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i) {
      locations += ",";
      outbounds += ",";
    }
    locations += R"({"id":"loc-)" + n + R"(","name":"Location \u2116)" + n +
                 R"(","countryCode":"NL","outboundTags":["nl-)" + n + R"(-a","nl-)" + n +
                 R"(-b"],"city":"Amsterdam"})";
    // The remainder keeps the last address part within 0 to 249, and the large base keeps the last
    // uuid group at 12 digits: i = 7 gives 100000000007.
    outbounds +=
        R"({"type":"vless","tag":"nl-)" + n + R"(-a","server":"203.0.113.)" +
        std::to_string(i % 250) + R"(","server_port":443,"uuid":"6f1c3e2a-0b9d-4c1e-9f7a-)" +
        std::to_string(100000000000 + i) + R"(","tls":{"enabled":true,"server_name":"edge)" + n +
        R"(.example","utls":{"enabled":true,"fingerprint":"chrome"}}})";
  }
  return R"({"schema":1,"subscription":{"name":"Test","status":"active","up":0,"down":0,)"
         R"("total":107374182400,"expiresAt":1798761600000,"resetAt":0},"locations":[)" +
         locations + R"(],"profile":{"singboxVersion":"1.14.0","singbox":{"outbounds":[)" +
         outbounds +
         R"(]}},"links":[],"speedTest":{"url":"https://speed.example/","maxBytes":10000000},)"
         R"("app":{"minVersion":"1.0.0","updateUrl":"https://example.invalid/"}})";
}

}  // namespace qox::bench
