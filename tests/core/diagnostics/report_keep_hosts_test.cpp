/*
 * Checks which hosts reportKeepHosts returns and in what order: the built-in ones, then the host
 * of the manifest URL, then the servers and TLS names in the manifest's outbounds. Whole lists are
 * compared, so a wrong order or a repeated host fails just as a missing one does. The built-in
 * part is computed from catalogHosts() and exitProbeHosts(), so the expectations follow changes in
 * those lists.
 */
#include <gtest/gtest.h>

#include "core/diagnostics/report_keep_hosts.h"
#include "core/manifest/manifest_urls.h"
#include "core/network/catalog_addresses.h"
#include "core/probe/exit_probe_urls.h"
#include "tests/core/profile/profile_fixtures.h"
#include "tests/support/qt_printers.h"

namespace qox::core {
namespace {

// removeDuplicates keeps the first occurrence, so a host in both lists stays at its catalog place.
QStringList builtIn() {
  QStringList hosts = catalogHosts();
  hosts.append(exitProbeHosts());
  hosts.append("1.1.1.1");
  hosts.removeDuplicates();
  return hosts;
}

TEST(ReportKeepHostsTest, BuiltInHostsThenTheManifestUrlsHost) {
  EXPECT_EQ(reportKeepHosts(nullptr, QUrl()), builtIn());
  EXPECT_EQ(reportKeepHosts(nullptr, QUrl("https://m.qox.test:8443/app/key")),
            builtIn() + QStringList{"m.qox.test"});
  // A catalog host is named once.
  EXPECT_EQ(reportKeepHosts(nullptr, manifestBases().front().resolved(QUrl("key"))), builtIn());
}

TEST(ReportKeepHostsTest, TakesTheServersOfTheProfilesOutbounds) {
  struct Case {
    const char* name;
    const char* outbounds;
    QStringList added;
  } cases[] = {
      {"server and TLS name",
       R"([{"type":"vless","server":"Edge.Example","tls":{"server_name":"sni.example"}}])",
       {"Edge.Example", "sni.example"}},
      {"server that is not a string",
       R"([{"server":5,"tls":{"server_name":"sni.example"}}])",
       {"sni.example"}},
      {"empty texts", R"([{"server":"","tls":{"server_name":""}}])", {}},
      {"tls that is not an object", R"([{"server":"a.example","tls":"b.example"}])", {"a.example"}},
      {"elements that are no objects", R"(["c.example", 7, null, [{"server":"d.example"}]])", {}},
      {"outbounds that are no list", R"({"server":"e.example"})", {}},
      {"repeated servers once",
       R"([{"server":"f.example"},{"server":"f.example"}])",
       {"f.example"}},
  };
  for (const auto& c : cases) {
    auto singbox = nlohmann::ordered_json::object();
    // The text is stored as parsed, which lets wrongly shaped outbounds reach the function. Those
    // add nothing, but a sound part beside a bad one still counts, like the TLS name beside the
    // server 5.
    singbox["outbounds"] = nlohmann::ordered_json::parse(c.outbounds);
    const AppManifest manifest = testing::manifestWith(singbox);
    QStringList expected = builtIn();
    expected.append("m.qox.test");
    expected.append(c.added);
    EXPECT_EQ(reportKeepHosts(&manifest, QUrl("https://m.qox.test/app/key")), expected) << c.name;
  }
  // The object passed here has no outbounds key at all.
  const AppManifest none = testing::manifestWith(nlohmann::ordered_json::object());
  EXPECT_EQ(reportKeepHosts(&none, QUrl()), builtIn());
}

}  // namespace
}  // namespace qox::core
