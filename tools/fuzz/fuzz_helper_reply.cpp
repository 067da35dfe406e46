// Arbitrary bytes as the helper's answer to the app: the reply decoder of the app's pipe
// transport. It either gives a reply or fails with one of its two texts or the JSON parser's
// error; a reply agrees with the first line decoded on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <QString>
#include <nlohmann/json.hpp>

#include "tools/fuzz/fuzz_support.h"
#include "windows_engine/helper_reply.h"
#include "windows_engine/helper_unavailable.h"

using namespace qox::core;
using qox::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool hasLine = bytes.find('\n') != std::string_view::npos;
  try {
    const HelperReply reply = HelperReply::fromBytes(bytes);
    require(hasLine);
    const std::string text =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    const auto object = nlohmann::ordered_json::parse(text.substr(0, text.find('\n')));
    require(object.is_object());
    require(reply == HelperReply::fromJson(object));
    require(reply.pid == 0 || (object.contains("pid") && object["pid"].is_number_integer()));
  } catch (const HelperUnavailable& e) {
    require(hasLine ? e.message() == HelperUnavailable::kMalformed
                    : e.message() == HelperUnavailable::kNoReply);
  } catch (const nlohmann::json::exception&) {
    require(hasLine);
  }
  return 0;
}
