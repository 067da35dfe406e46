/*
 * Converts an HTTP body to UTF-8 text by its Content-Type. jsonBodyText takes the charset from
 * charsetOf and consults mediaTypeOf only when there is none.
 */
#include "core/network/http_body_text.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

namespace qox::core {

QByteArray mediaTypeOf(const QByteArray& contentType) {
  const qsizetype semicolon = contentType.indexOf(';');
  return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QByteArray charsetOf(const QByteArray& contentType) {
  // Part 0 is the media type, so the search starts at the first parameter.
  for (const QByteArray& part : contentType.split(';').mid(1)) {
    const QByteArray parameter = part.trimmed();
    if (parameter.toLower().startsWith("charset=")) {
      // 8 is the length of "charset=". The parameter is trimmed but not yet lowered, so the return
      // does that.
      QByteArray value = parameter.mid(8).trimmed();
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        value = value.mid(1, value.size() - 2);
      }
      return value.toLower();
    }
  }
  return {};
}

std::string jsonBodyText(const QByteArray& bytes, const QByteArray& contentType) {
  QByteArray charset = charsetOf(contentType);
  if (charset.isEmpty() && mediaTypeOf(contentType) == "application/json") charset = "utf-8";
  QStringDecoder decoder(charset.isEmpty() ? QByteArray("iso-8859-1").constData()
                                           : charset.constData());
  // An unknown charset name gives an invalid decoder. Latin-1 replaces it because it maps every
  // byte to a character.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Latin1);
  const QString text = decoder.decode(bytes);
  return text.toStdString();
}

}  // namespace qox::core
