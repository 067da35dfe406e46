// Arbitrary text through the report scrubber and the report's encoding. The first byte says
// how the rest is read (even: UTF-16 little-endian, so unpaired surrogates occur; odd: UTF-8
// with replacement); the next three say where the access key, the control-API secret and a
// UUID are planted. None of them may be left in a scrubbed text, nor any UUID or unpaired
// surrogate; a comment stays within its 1000 units; the encoded report inflates to JSON.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/diagnostics/diag_report.h"
#include "core/diagnostics/diag_report_encoding.h"
#include "core/diagnostics/report_scrubber.h"

namespace {

using namespace qox::core;

// The access key goes to the scrubber as an argument of its own, while the secret and the device
// id go in its list of values to remove.
const QString kSubId = QStringLiteral("Key_Abc-123456");
const QString kSecret = QStringLiteral("Q7wErTy8UiOp9AsDf0GhJkL1ZxCvBnM2");
// Never planted: the scrubbed line checks look for it only when the input itself happens to
// contain it.
const QString kDeviceId = QStringLiteral("3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e6f");
// Not named to the scrubber, so it can be found only by its shape; the mixed case makes that
// search cover both cases of digit.
const QString kUuid = QStringLiteral("0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d");

bool isHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Tries each start with 36 units left (32 digits and 4 hyphens), so `at` stays inside the text.
// Neither the version digit nor the neighbours matter: a UUID inside a longer run of digits still
// counts.
bool holdsUuid(const QString& text) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  for (qsizetype start = 0; start + 36 <= text.size(); ++start) {
    qsizetype i = start;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      if (g > 0) ok = text.at(i++) == u'-';
      for (int k = 0; k < kGroups[g] && ok; ++k) ok = isHex(text.at(i++));
    }
    if (ok) return true;
  }
  return false;
}

void check(const QString& scrubbed, const std::vector<QString>& present) {
  for (const QString& value : present) {
    if (scrubbed.contains(value)) std::abort();
  }
  if (holdsUuid(scrubbed) || !QStringView(scrubbed).isValidUtf16()) std::abort();
}

QByteArray gunzip(const QByteArray& compressed) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only, so a bare
  // zlib stream fails here as well.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) std::abort();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  QByteArray out;
  int status = Z_OK;
  // A stream cut short makes inflate return an error once it can get no further, which ends the
  // loop and aborts below; only Z_STREAM_END counts as success.
  while (status == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const char* body = reinterpret_cast<const char*>(data + 4);
  const std::size_t bodySize = size - 4;
  QString text;
  if (data[0] % 2 == 0) {
    // An odd last byte is dropped: 7 body bytes give 3 units.
    std::u16string units(bodySize / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Low byte first: the bytes 00 D8 give 0xD800, a surrogate that may stand alone.
      units[i] = static_cast<char16_t>(data[4 + 2 * i] | data[5 + 2 * i] << 8);
    }
    text = QString::fromStdU16String(units);
  } else {
    text = QString::fromUtf8(body, static_cast<qsizetype>(bodySize));
  }
  const QString planted[] = {kSubId, kSecret, kUuid};
  for (int k = 0; k < 3; ++k) {
    // 0 plants at the start and 255 at the end; in a text of 10 units, 128 gives 1280 / 255 = 5.
    // The text grows with each insertion, so a later value can land inside an earlier one and
    // split it.
    text.insert(text.size() * data[1 + k] / 255, planted[k]);
  }
  // Taken after all the planting, since a value split by a later one is no longer in the text and
  // can't be demanded gone.
  std::vector<QString> present;
  for (const QString& value : {kSubId, kSecret, kDeviceId, kUuid}) {
    if (text.contains(value)) present.push_back(value);
  }

  const ReportScrubber scrubber({"kept.example"}, {kSecret, kDeviceId}, kSubId);
  check(scrubber.scrub(text), present);
  check(scrubber.scrubEngineLine(text), present);

  const DiagReport report = DiagReport::build(
      {}, text, DiagEngineInfo{text, {}, {}, {}, DiagHelperInfo{true, 1, text}},
      {std::string(body, bodySize)}, {{{}, EventLevel::info, text}}, {}, scrubber, {});
  if (report.comment.size() > DiagReport::kCommentLimit) std::abort();
  // The comment is held to a fixed list, whatever the input contained; the UUID is left to the
  // shape search in `check`.
  check(report.comment, {kSubId, kSecret, kDeviceId});
  check(report.events.front().msg, present);
  // The same text went into both fields, so they must come out alike, and the one check that
  // follows then covers both.
  if (report.engine.configSha256 != report.engine.helper->build) std::abort();
  check(*report.engine.configSha256, present);
  const QByteArray json = gunzip(encodeDiagReport(report));
  const auto parsed = nlohmann::ordered_json::parse(json.begin(), json.end(), nullptr, false);
  // ordered_json keeps the keys in the order of the text, so `begin` is the first key written.
  if (parsed.is_discarded() || parsed.begin().key() != "schema") std::abort();
  return 0;
}
