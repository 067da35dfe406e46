#pragma once

#include <QByteArray>

#include <string>

namespace qox::core {

// The media type of a Content-Type value: up to the first ";", trimmed, lower case.
QByteArray mediaTypeOf(const QByteArray& contentType);

// The value of the charset parameter of a Content-Type value (unquoted, lower case), or an empty
// array when it has none.
QByteArray charsetOf(const QByteArray& contentType);

// A JSON service's body as UTF-8 text: decoded as UTF-8 for "application/json" without a
// charset, by the named charset when it is one the platform knows, else as ISO-8859-1.
// Malformed sequences become U+FFFD.
std::string jsonBodyText(const QByteArray& bytes, const QByteArray& contentType);

}  // namespace qox::core
