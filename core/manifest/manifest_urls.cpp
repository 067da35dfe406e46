/*
 * Turns pasted text or a "qox" link into manifest URLs and finds the same key under the other
 * bases. manifestUrlsForKey splits on the scheme: text that has one goes to parseImportDeepLink,
 * other text must pass isAccessKey and is appended to the bases from manifestBases.
 * alternateManifestUrls goes the other way, cutting a URL into base and key with the same
 * isAccessKey test. The base list, built once, is the only state.
 */
#include "core/manifest/manifest_urls.h"

#include <QByteArray>
#include <QStringDecoder>

#include "qox/manifest_settings.h"

namespace qox::core {

namespace {

// Plain ASCII ranges, since QChar's own letter test would also accept other scripts. A key made of
// these characters can be appended to a URL without escaping.
bool isKeyCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-';
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of an application/x-www-form-urlencoded query: "+" is a blank, percent
// escapes are resolved, the bytes must be UTF-8. None when any of that fails.
std::optional<QString> formDecode(QByteArrayView encoded) {
  // Bytes are collected first and decoded together, because one character may span several
  // escapes: "%D0%B0" is two bytes but one letter.
  QByteArray bytes;
  bytes.reserve(encoded.size());
  for (qsizetype i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      bytes.append(' ');
    } else if (c == '%') {
      // Both digits must be there: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so the
      // text is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hexDigitValue(encoded[i + 1]);
      const int low = hexDigitValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.append(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      bytes.append(c);
    }
  }
  // Stateless makes a sequence cut off at the end an error, where a stateful decoder would hold it
  // back for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

}  // namespace

const QList<QUrl>& manifestBases() {
  static const QList<QUrl> bases = [] {
    QList<QUrl> list;
    for (const char* base : build::kManifestBases) list.append(QUrl(QString::fromUtf8(base)));
    return list;
  }();
  return bases;
}

bool isAccessKey(QStringView text) {
  if (text.size() < 8 || text.size() > 64) return false;
  for (QChar c : text) {
    if (!isKeyCharacter(c)) return false;
  }
  return true;
}

QList<QUrl> manifestUrlsForKey(const QString& input) {
  const QString text = input.trimmed();
  // A key has no ":", so it parses as a relative URL with an empty scheme and falls through to the
  // key test.
  const QUrl parsed(text);
  if (parsed.isValid() && !parsed.scheme().isEmpty()) {
    if (auto manifest = parseImportDeepLink(text)) return {*manifest};
    return {};
  }
  if (!isAccessKey(text)) return {};
  QList<QUrl> urls;
  for (const QUrl& base : manifestBases())
    urls.append(QUrl(base.toString(QUrl::FullyEncoded) + text));
  return urls;
}

std::optional<QUrl> parseImportDeepLink(const QString& uri) {
  // Strict parsing keeps a malformed percent escape an error instead of quoting it.
  const QUrl link(uri, QUrl::StrictMode);
  if (!link.isValid() || link.scheme() != QLatin1String("qox") ||
      link.host() != QLatin1String("import")) {
    return std::nullopt;
  }
  // The encoded form keeps "%26" and "%3D" escaped, so the splits below see only real separators.
  // It is ASCII, so toLatin1 loses nothing.
  const QByteArray query = link.query(QUrl::FullyEncoded).toLatin1();
  std::optional<QString> manifest;
  for (QByteArrayView pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    const auto name = formDecode(eq < 0 ? pair : pair.first(eq));
    // Only the first "=" separates; a pair without one is a name with an empty value.
    const auto value = formDecode(eq < 0 ? QByteArrayView() : pair.sliced(eq + 1));
    // One pair that does not decode refuses the whole link, even when its name is not "manifest".
    if (!name || !value) return std::nullopt;
    // The first "manifest" wins, even an empty one; later ones are ignored.
    if (*name == QLatin1String("manifest") && !manifest) manifest = *value;
  }
  if (!manifest) return std::nullopt;
  const QUrl url(*manifest);
  if (!url.isValid() || !isAllowedManifestScheme(url)) return std::nullopt;
  return url;
}

QList<QUrl> alternateManifestUrls(const QUrl& url, const QList<QUrl>& bases) {
  const QString text = url.toString(QUrl::FullyEncoded);
  QString matched;
  QString key;
  for (const QUrl& base : bases) {
    const QString prefix = base.toString(QUrl::FullyEncoded);
    // The order matters: startsWith ensures that the slice begins inside the text. What remains
    // must be a key as a whole, so a further path segment or a query prevents a match.
    if (!prefix.isEmpty() && text.startsWith(prefix) &&
        isAccessKey(QStringView(text).sliced(prefix.size()))) {
      matched = prefix;
      key = text.sliced(prefix.size());
      break;
    }
  }
  if (matched.isEmpty()) return {};
  QList<QUrl> mirrors;
  for (const QUrl& base : bases) {
    const QString prefix = base.toString(QUrl::FullyEncoded);
    if (prefix != matched) mirrors.append(QUrl(prefix + key));
  }
  return mirrors;
}

// QUrl stores the scheme in lower case, so "HTTPS" passes too.
bool isAllowedManifestScheme(const QUrl& uri) { return uri.scheme() == QLatin1String("https"); }

}  // namespace qox::core
