/*
 * Turns a manifest URL into the text a user can copy: a bare key when one of the catalog bases can
 * rebuild the same URL from it, otherwise an import link carrying the whole URL.
 */
#include "app/features/menu/import_key.h"

#include <QByteArray>

#include "core/manifest/manifest_urls.h"

namespace qox::app {

namespace {

bool keptAsIs(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("-_.!~*'()").contains(c);
}

}  // namespace

QString encodeQueryComponent(const QString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  QString encoded;
  for (const char c : text.toUtf8()) {
    if (keptAsIs(c)) {
      encoded.append(QLatin1Char(c));
    } else if (c == ' ') {
      encoded.append(QLatin1Char('+'));
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.append(QLatin1Char('%'));
      // High nibble first: the two UTF-8 bytes of "é", C3 and A9, become %C3%A9.
      encoded.append(QLatin1Char(kHex[byte >> 4]));
      encoded.append(QLatin1Char(kHex[byte & 0x0F]));
    }
  }
  return encoded;
}

QString _importKey(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  for (const QUrl& base : core::manifestBases()) {
    const QString prefix = base.toString(QUrl::FullyEncoded);
    if (prefix.isEmpty() || !text.startsWith(prefix)) continue;
    const QString key = text.sliced(prefix.size());
    // A matching prefix is not enough: the key must lead back to this exact URL, or the copied
    // text would name another one. On a mismatch the next base is tried.
    if (core::manifestUrlsForKey(key).contains(url)) return key;
  }
  return QStringLiteral("qox://import?manifest=") + encodeQueryComponent(text);
}

}  // namespace qox::app
