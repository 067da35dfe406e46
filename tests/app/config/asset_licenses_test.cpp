/*
 * Checks the licence entries of the bundled assets against the texts in the source tree, and the
 * shape of the support links. The licence tests register entries with a reader function and then
 * call collect(), which runs the reader and reports entries and failures apart. Through the reader
 * a test logs the reads or makes one text go missing.
 */
#include "app/config/asset_licenses.h"

#include <gtest/gtest.h>

#include "app/config/built_in_assets.h"
#include "app/config/support_links.h"
#include "tests/app/config/source_file.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

using testing::sourceFile;

TEST(AssetLicensesTest, EveryBundledAssetSetHasItsLicenceText) {
  QStringList reads;
  LicenseRegistry registry;
  registerAssetLicenses(registry, [&](const QString& name) {
    reads.append(name);
    return builtInAsset(name);
  });
  // Registering must not read anything yet; the texts are fetched by collect().
  EXPECT_TRUE(reads.isEmpty());

  const auto collected = registry.collect();
  EXPECT_TRUE(collected.failures.isEmpty());
  const struct {
    const char* package;
    const char* file;
    const char* mark;  // a line the licence must carry
  } expected[] = {
      {"Manrope", "resources/licenses/Manrope-OFL-1.1.txt", "SIL OPEN FONT LICENSE Version 1.1"},
      {"DejaVu Sans", "resources/licenses/DejaVu-LICENSE.txt", "Bitstream Vera"},
      {"Country flags (iso-flags-svg)", "resources/licenses/iso-flags-public-domain.txt",
       "public domain"},
      {"Simple Icons", "resources/licenses/simple-icons-CC0-1.0.md", "CC0 1.0 Universal"},
      {"Ionicons", "resources/licenses/ionicons-LICENSE", "The MIT License"},
      {"QCoro", "resources/licenses/QCoro-MIT.txt", "Daniel Vrátil"},
      {"nlohmann-json", "resources/licenses/nlohmann-json-MIT.txt", "Niels Lohmann"},
      {"OpenSSL", "resources/licenses/OpenSSL-Apache-2.0.txt", "Version 2.0, January 2004"},
      {"zlib", "resources/licenses/zlib-LICENSE.txt", "Jean-loup Gailly and Mark Adler"},
  };
  // The sizes must match before the loop indexes both lists by i, and the table has to list the
  // packages in the order collect() returns them.
  ASSERT_EQ(collected.entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].package);
    const LicenseEntry& entry = collected.entries[i];
    EXPECT_EQ(entry.packages, QStringList{QString::fromUtf8(expected[i].package)});
    const QString text = QString::fromUtf8(sourceFile(QString::fromLatin1(expected[i].file)));
    // endsWith leaves room for a notice ahead of the licence, but the whole source file must
    // follow it.
    EXPECT_TRUE(entry.text.endsWith(text));
    EXPECT_TRUE(entry.text.contains(QString::fromUtf8(expected[i].mark)));
  }
}

TEST(AssetLicensesTest, AMissingTextFailsItsOwnEntryOnly) {
  LicenseRegistry registry;
  registerAssetLicenses(registry, [](const QString& name) -> std::optional<QByteArray> {
    if (name.contains("ionicons")) return std::nullopt;
    return builtInAsset(name);
  });
  const auto collected = registry.collect();
  // The table above has nine texts, so with ionicons failing eight entries remain, and the single
  // failure names the asset.
  EXPECT_EQ(collected.entries.size(), 8u);
  ASSERT_EQ(collected.failures.size(), 1);
  EXPECT_TRUE(collected.failures.front().contains("assets/licenses/ionicons-LICENSE"));
}

TEST(SupportLinksTest, TheBuiltInLinksAreHttpsAddresses) {
  EXPECT_FALSE(supportHandle().isEmpty());
  EXPECT_FALSE(supportHandle().startsWith('@'));
  for (const auto& link : {telegramUrl(), supportBotUrl(), channelUrl()}) {
    // Stops the test at an empty link, which the next lines would otherwise dereference.
    ASSERT_TRUE(link);
    EXPECT_EQ(link->scheme(), "https");
    EXPECT_FALSE(link->host().isEmpty());
  }
}

}  // namespace
}  // namespace qox::app
