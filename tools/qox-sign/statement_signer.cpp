/*
 * Builds the signed texts the tool prints. A statement's header is made first, then header and
 * payload are encoded, joined and signed as one text; a release document instead signs the raw
 * payload bytes and encodes them only for transport.
 */
#include "tools/qox-sign/statement_signer.h"

#include "common/base64url.h"

namespace qox::tools {

std::string signCompactJws(std::string_view protectedHeader, std::string_view payload,
                           const P256KeyPair& key) {
  std::string compact = common::base64UrlEncode(common::asBytes(protectedHeader));
  compact += '.';
  compact += common::base64UrlEncode(common::asBytes(payload));
  // Signed before the second dot is added: the signature covers exactly the encoded header, one
  // dot and the encoded payload.
  const auto signature = key.signEs256(common::asBytes(compact));
  compact += '.';
  compact += common::base64UrlEncode(signature);
  return compact;
}

std::string statementHeader(std::string_view typ, std::string_view kid) {
  const nlohmann::ordered_json header = {{"alg", "ES256"}, {"kid", kid}, {"typ", typ}};
  return header.dump();
}

std::string signStatement(std::string_view payload, std::string_view typ, std::string_view kid,
                          const P256KeyPair& key) {
  return signCompactJws(statementHeader(typ, kid), payload, key);
}

nlohmann::ordered_json signReleaseDocument(std::string_view payload, std::string_view kid,
                                           const Ed25519KeyPair& key) {
  const auto bytes = common::asBytes(payload);
  return {{"kid", kid},
          {"payload", common::base64UrlEncode(bytes)},
          {"sig", common::base64UrlEncode(key.sign(bytes))}};
}

}  // namespace qox::tools
