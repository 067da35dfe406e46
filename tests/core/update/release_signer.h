#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64url.h"
#include "common/sha256.h"
#include "core/update/update_keys.h"
#include "tools/qox-sign/ed25519_key_pair.h"
#include "tools/qox-sign/statement_signer.h"

namespace qox::testing {

// A release-signing key made for the test run, and release documents signed with it.
class ReleaseSigner {
 public:
  using Json = nlohmann::ordered_json;

  // The key as the build holds it: 43 characters of unpadded base64url.
  std::string keyText() const { return common::base64UrlEncode(_key.publicKey()); }
  core::UpdateKeys keys() const { return core::updateKeysFrom(keyText()); }

  // The payload text signed exactly as written.
  Json signText(std::string_view payload, std::string_view kid = core::kReleaseKeyId) const {
    return tools::signReleaseDocument(payload, kid, _key);
  }
  Json sign(const Json& payload, std::string_view kid = core::kReleaseKeyId) const {
    return signText(payload.dump(), kid);
  }

  // A payload with one windows-x64 entry for the installer bytes.
  static Json payload(std::int64_t minBuild, const Json& windowsEntry) {
    return {{"schema", 1}, {"minBuild", minBuild}, {"platforms", {{"windows-x64", windowsEntry}}}};
  }
  static Json entry(std::int64_t build, std::string_view installer, const std::vector<QUrl>& urls,
                    std::string_view version = "1.3.26") {
    Json list = Json::array();
    for (const QUrl& url : urls) list.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    return {{"version", version},
            {"build", build},
            {"size", static_cast<std::int64_t>(installer.size())},
            {"sha256", common::sha256Hex(installer)},
            {"urls", list}};
  }

 private:
  tools::Ed25519KeyPair _key = tools::Ed25519KeyPair::generate();
};

}  // namespace qox::testing
