#pragma once

#include <QString>
#include <QUrl>

namespace qox::app {

// The short form of a stored manifest URL, as the key card shows and copies it: the access key
// when the URL is one of the built-in catalog bases (primary first) followed directly by a key
// that maps back to this very URL; otherwise the import link "qox://import?manifest=" with the
// URL's text encoded as a query value.
QString _importKey(const QUrl& url);

// A query value encoded as a form field: letters, digits and -_.!~*'() stay, a space becomes
// "+", every other byte of the UTF-8 text becomes %XX.
QString encodeQueryComponent(const QString& text);

}  // namespace qox::app
