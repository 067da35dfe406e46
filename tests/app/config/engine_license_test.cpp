/*
 * Checks the licence entry for sing-box: its assets equal the source files, its text joins a
 * notice and two licences, and a lost asset drops just this entry. Registration reads nothing; the
 * assets come through the given function when collect() runs, and the registry reports entries and
 * failures separately.
 */
#include <gtest/gtest.h>

#include "app/config/built_in_assets.h"
#include "app/config/engine_license.h"
#include "tests/app/config/source_file.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

const QString kEngineLicense = "assets/licenses/sing-box-LICENSE";
const QString kGpl = "assets/licenses/GPL-3.0.txt";

using testing::sourceFile;

TEST(EngineLicenseTest, TheLicenceAssetsAreTheShippedTexts) {
  EXPECT_EQ(builtInAsset(kEngineLicense), sourceFile("resources/licenses/sing-box-LICENSE"));
  EXPECT_EQ(builtInAsset(kGpl), sourceFile("resources/licenses/GPL-3.0.txt"));
  EXPECT_TRUE(builtInAsset(kGpl)->contains("Version 3, 29 June 2007"));
  // An unknown name gives nullopt rather than empty bytes, the same value the failing reader below
  // returns.
  EXPECT_EQ(builtInAsset("assets/licenses/none.txt"), std::nullopt);
}

TEST(EngineLicenseTest, TheEntryIsBuiltOnlyWhenCollected) {
  QStringList reads;
  LicenseRegistry registry;
  registerEngineLicense(registry, [&](const QString& name) {
    reads.append(name);
    return builtInAsset(name);
  });
  EXPECT_TRUE(reads.isEmpty());

  const auto collected = registry.collect();
  // Two reads in this order show that collect() fetches each asset once, the engine's licence
  // ahead of the GPL.
  EXPECT_EQ(reads, QStringList({kEngineLicense, kGpl}));
  ASSERT_EQ(collected.entries.size(), 1u);
  EXPECT_TRUE(collected.failures.isEmpty());
  EXPECT_EQ(collected.entries[0].packages, QStringList({"sing-box"}));
  const QString notice =
      "This app includes sing-box modified by QOX (tools/singbox-patches). Source of the "
      "modified version, the patches and the build script: " +
      engineSourceUrl();
  // Notice, sing-box licence and GPL are joined by two newlines, so a change of order or spacing
  // fails here.
  EXPECT_EQ(collected.entries[0].text, notice + "\n\n" +
                                           QString::fromUtf8(*builtInAsset(kEngineLicense)) +
                                           "\n\n" + QString::fromUtf8(*builtInAsset(kGpl)));
  EXPECT_TRUE(engineSourceUrl().startsWith("https://"));
}

TEST(EngineLicenseTest, AMissingAssetFailsThatEntryOnly) {
  LicenseRegistry registry;
  registry.addLicense([] { return LicenseEntry{{"first"}, "before"}; });
  registerEngineLicense(registry, [](const QString& name) -> std::optional<QByteArray> {
    if (name == kGpl) return std::nullopt;
    return builtInAsset(name);
  });
  registry.addLicense([] { return LicenseEntry{{"last"}, "after"}; });

  const auto collected = registry.collect();
  ASSERT_EQ(collected.entries.size(), 2u);
  // The neighbours registered before and after survive, and the failed entry leaves no gap: "last"
  // moves up to index 1.
  EXPECT_EQ(collected.entries[0].packages, QStringList({"first"}));
  EXPECT_EQ(collected.entries[1].packages, QStringList({"last"}));
  ASSERT_EQ(collected.failures.size(), 1);
  EXPECT_TRUE(collected.failures[0].contains(kGpl)) << collected.failures[0].toStdString();
}

}  // namespace
}  // namespace qox::app
