/*
 * Gathers the host names that scrubbed engine lines may still show, from built-in lists, the
 * manifest URL and the outbounds of the catalog's profile. Profile parts of an unexpected JSON
 * type are skipped, so a malformed profile only shortens the list.
 */
#include "core/diagnostics/report_keep_hosts.h"

#include "core/catalog/app_manifest.h"
#include "core/network/catalog_addresses.h"
#include "core/probe/exit_probe_urls.h"
#include "core/profile/profile_builder.h"

namespace qox::core {
namespace {

// A missing key, a value that is not a string and an empty string all add nothing.
void addText(const nlohmann::ordered_json& object, const char* key, QStringList& hosts) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return;
  const auto& text = member->get_ref<const std::string&>();
  if (!text.empty()) hosts.append(QString::fromStdString(text));
}

}  // namespace

QStringList reportKeepHosts(const AppManifest* manifest, const QUrl& manifestUrl) {
  QStringList hosts = catalogHosts();
  hosts.append(exitProbeHosts());
  hosts.append(QString::fromLatin1(kPublicResolver));
  // A URL without a host gives an empty string here, which is left out.
  if (const QString host = manifestUrl.host(); !host.isEmpty()) hosts.append(host);
  if (manifest) {
    const nlohmann::ordered_json& profile = manifest->profile().singbox();
    // The end iterator stands for "no outbounds" when the profile is not an object, so one test
    // below covers both cases.
    const auto outbounds = profile.is_object() ? profile.find("outbounds") : profile.end();
    if (outbounds != profile.end() && outbounds->is_array()) {
      for (const auto& outbound : *outbounds) {
        if (!outbound.is_object()) continue;
        addText(outbound, "server", hosts);
        const auto tls = outbound.find("tls");
        if (tls != outbound.end() && tls->is_object()) addText(*tls, "server_name", hosts);
      }
    }
  }
  // Keeps the first of equal entries. The comparison is case-sensitive, so two spellings of one
  // host both stay until the scrubber lowers them.
  hosts.removeDuplicates();
  return hosts;
}

}  // namespace qox::core
