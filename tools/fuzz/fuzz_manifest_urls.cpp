// Arbitrary text as what a user pastes or a link carries: import links, access keys and
// manifest URLs. An import link gives only an https manifest URL; an access key gives one URL
// per built-in base, the key after it; the mirrors of a URL are other bases with the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>
#include <QUrl>

#include "core/manifest/manifest_urls.h"
#include "tools/fuzz/fuzz_support.h"

using namespace qox::core;
using qox::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto& bases = manifestBases();

  if (const auto manifest = parseImportDeepLink(text)) {
    require(manifest->isValid() && isAllowedManifestScheme(*manifest));
  }

  const QList<QUrl> urls = manifestUrlsForKey(text);
  const QString trimmed = text.trimmed();
  if (isAccessKey(trimmed)) {
    require(urls.size() == bases.size());
    for (qsizetype i = 0; i < urls.size(); ++i) {
      require(urls[i].toString(QUrl::FullyEncoded) ==
              bases[i].toString(QUrl::FullyEncoded) + trimmed);
    }
  } else {
    require(urls.size() <= 1);
    for (const QUrl& url : urls) require(url.isValid() && isAllowedManifestScheme(url));
  }

  const QUrl url(text);
  for (const QUrl& mirror : alternateManifestUrls(url, bases)) {
    require(mirror.isValid() && mirror != url);
    bool underABase = false;
    for (const QUrl& base : bases) {
      underABase =
          underABase ||
          mirror.toString(QUrl::FullyEncoded).startsWith(base.toString(QUrl::FullyEncoded));
    }
    require(underABase);
  }
  return 0;
}
