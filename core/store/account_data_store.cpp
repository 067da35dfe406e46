/*
 * Decodes the address as UTF-8, so lower-casing covers non-ASCII letters too, whatever the locale.
 */
#include "core/store/account_data_store.h"

#include <QString>

namespace qox::core {

std::string normalisedEmail(std::string_view email) {
  return QString::fromUtf8(email.data(), static_cast<qsizetype>(email.size()))
      .trimmed()
      .toLower()
      .toStdString();
}

}  // namespace qox::core
