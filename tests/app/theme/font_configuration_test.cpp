/*
 * Checks that loadSystemFontConfiguration gives the same fonts and the same matching as
 * Fontconfig's own loader. The two configurations are compared by the set of system font files and
 * by what a handful of names resolve to, rendering settings included. Further cases point the
 * loader at a configuration file through the environment and expect null under two variables it
 * leaves to Fontconfig.
 */
#include "app/theme/font_configuration_posix.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "tests/support/scoped_env.h"

namespace qox::app {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;

std::set<std::string> systemFontFiles(FcConfig* config) {
  std::set<std::string> files;
  // The set belongs to the configuration and may be null, so it is neither freed nor read
  // unchecked. A std::set hides order and repeats, as one file can give several patterns.
  const FcFontSet* set = FcConfigGetFonts(config, FcSetSystem);
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
      files.insert(reinterpret_cast<const char*>(file));
    }
  }
  return files;
}

// What a request for `name` resolves to: the file and the rendering settings the rules give it.
std::string resolve(FcConfig* config, const char* name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  // Both substitutions have to come before the match: the first applies the configuration's rules,
  // the second fills in what the name left open.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return "no match";
  std::string out;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    out = reinterpret_cast<const char*>(file);
  }
  // Settings the match does not carry keep these values, so a missing one shows in the text as -1,
  // or as 0 for antialias.
  int hintStyle = -1;
  int lcdFilter = -1;
  FcBool antialias = FcFalse;
  FcPatternGetInteger(match, FC_HINT_STYLE, 0, &hintStyle);
  FcPatternGetInteger(match, FC_LCD_FILTER, 0, &lcdFilter);
  FcPatternGetBool(match, FC_ANTIALIAS, 0, &antialias);
  out += " hintstyle=" + std::to_string(hintStyle) + " lcdfilter=" + std::to_string(lcdFilter) +
         " antialias=" + std::to_string(antialias);
  // The file name belongs to the match, so this waits until it has been copied.
  FcPatternDestroy(match);
  return out;
}

TEST(FontConfigurationTest, IsTheConfigurationFontconfigLoadsItself) {
  const ConfigPtr own(loadSystemFontConfiguration());
  ASSERT_NE(own, nullptr);
  const ConfigPtr stock(FcInitLoadConfigAndFonts());
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(systemFontFiles(own.get()), systemFontFiles(stock.get()));
  // Two empty sets would compare equal, so one must hold something.
  EXPECT_FALSE(systemFontFiles(own.get()).empty());
  // Generic names, the rules' aliases, a style and the rendering rules come out the same.
  for (const char* name : {"sans-serif", "serif", "monospace", "DejaVu Sans:bold",
                           "Manrope:weight=200", "Arial", "Helvetica:italic", "no such family"}) {
    EXPECT_EQ(resolve(own.get(), name), resolve(stock.get(), name)) << name;
  }
}

TEST(FontConfigurationTest, ReadsTheFileTheEnvironmentNames) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile face(QStringLiteral(":/qox/fonts/Manrope-Bold.ttf"));
  ASSERT_TRUE(face.copy(folder.filePath(QStringLiteral("Only.ttf"))));
  const QString conf = folder.filePath(QStringLiteral("fonts.conf"));
  QFile file(conf);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<?xml version=\"1.0\"?>\n<fontconfig><dir>" + folder.path().toUtf8() +
             "</dir><cachedir>" + folder.path().toUtf8() + "/cache</cachedir></fontconfig>\n");
  // Closing writes out the buffered text before the loader reads the file.
  file.close();
  const qox::testing::ScopedEnv chosen("FONTCONFIG_FILE", conf.toUtf8().constData());
  const ConfigPtr own(loadSystemFontConfiguration());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(systemFontFiles(own.get()),
            std::set<std::string>{folder.filePath(QStringLiteral("Only.ttf")).toStdString()});
}

TEST(FontConfigurationTest, LeavesSysrootsAndDebuggingToFontconfig) {
  for (const char* variable : {"FONTCONFIG_SYSROOT", "FC_DEBUG"}) {
    const qox::testing::ScopedEnv set(variable, "1");
    EXPECT_EQ(loadSystemFontConfiguration(), nullptr) << variable;
  }
}

}  // namespace
}  // namespace qox::app
