/*
 * Checks the built-in list of address ranges against the shipped text file, then the rule set made
 * from it, and, where the list tool is configured, runs that tool on small inputs. The list and
 * the tool's output share one normal form: host bits zero, IPv6 compressed and in lower case,
 * entries unique and in byte order.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/engine/ru_direct_rule_sets.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::core {
namespace {

// Binary mode keeps line ends as they are for the exact comparisons. A file that cannot be opened
// gives an empty string, which the caller has to check.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RuDirectRuleSetsTest, HoldsTheShippedListInItsNormalForm) {
  const auto cidrs = ruDirectCidrs();
  const std::string shipped = readFile(::qox::testing::inSource("/resources/ru-direct.txt"));
  ASSERT_FALSE(shipped.empty());
  // Newlines are counted, so the last entry needs one as well.
  EXPECT_EQ(cidrs.size(),
            static_cast<std::size_t>(std::count(shipped.begin(), shipped.end(), '\n')));
  // A list of another size needs this total changed, and the IPv6 count below if that moves; the
  // other 8472 entries are IPv4.
  EXPECT_EQ(cidrs.size(), 10664u);
  // Searches for neighbours that do not strictly rise; two equal entries are such a pair, so
  // duplicates fail too.
  EXPECT_TRUE(std::adjacent_find(cidrs.begin(), cidrs.end(),
                                 [](auto a, auto b) { return !(a < b); }) == cidrs.end())
      << "entries must be unique and in byte order";
  std::size_t v6 = 0;
  for (const auto& entry : cidrs) {
    ASSERT_FALSE(entry.empty());
    const QString text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
    const auto [network, length] = QHostAddress::parseSubnet(text);
    ASSERT_FALSE(network.isNull()) << entry;
    const bool isV6 = network.protocol() == QAbstractSocket::IPv6Protocol;
    v6 += isV6 ? 1 : 0;
    // Host bits zero and, for IPv6, the compressed lower-case form: the text is its own
    // canonical form.
    EXPECT_EQ(network.toString() + "/" + QString::number(length), text);
    EXPECT_TRUE(isV6 ? (length >= 16 && length <= 64) : (length >= 8 && length <= 32)) << entry;
  }
  EXPECT_EQ(v6, 2192u);
}

TEST(RuDirectRuleSetsTest, EveryCallGivesTheSameFreshRuleSet) {
  const auto cidrs = ruDirectCidrs();
  EXPECT_EQ(ruDirectCidrs(), cidrs);
  const auto first = ruDirectRuleSets();
  const auto second = ruDirectRuleSets();
  EXPECT_EQ(first, second);
  const std::string text = first.dump();
  // rfind from position 0 tests only the beginning of the text, and so also the order of the
  // members.
  EXPECT_EQ(text.rfind(R"([{"type":"inline","tag":"qox-ru-ips","rules":[{"ip_cidr":[")", 0), 0u);
  EXPECT_EQ(first[0]["rules"][0]["ip_cidr"].size(), cidrs.size());
  EXPECT_EQ(first[0]["rules"][0]["ip_cidr"][0], std::string(cidrs[0]));
}

#if defined(QOX_RU_LIST_TOOL)
TEST(RuDirectListToolTest, NormalisesRangesFromTheRegistries) {
  qox::testing::TempDir temp;
  const auto v4 = temp.write(
      "v4.cidr", "10.1.2.3/8\n# comment\n\n104.28.12.170/31\n104.28.119.102/31\n10.0.0.0/8\r\n");
  const auto v6 = temp.write("v6.cidr", "2001:1B00:0:0::/32\n2001:db8:1:2:3:4:5:6/48\n");
  const auto out = temp.path() / "out.txt";
  QProcess tool;
  tool.start(::qox::testing::inBuild(QOX_RU_LIST_TOOL),
             {QString::fromStdString(out.string()), QString::fromStdString(v4.string()),
              QString::fromStdString(v6.string())});
  ASSERT_TRUE(tool.waitForFinished(10000));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  EXPECT_EQ(readFile(out.string()),
            "10.0.0.0/8\n104.28.119.102/31\n104.28.12.170/31\n2001:1b00::/32\n2001:db8:1::/48\n");

  // A length of 33 exceeds IPv4's 32 bits. The tool then exits with 1, whereas comments and blank
  // lines are skipped.
  const auto bad = temp.write("bad.cidr", "10.0.0.0/33\n");
  QProcess refused;
  refused.start(::qox::testing::inBuild(QOX_RU_LIST_TOOL),
                {QString::fromStdString(out.string()), QString::fromStdString(bad.string())});
  ASSERT_TRUE(refused.waitForFinished(10000));
  EXPECT_EQ(refused.exitCode(), 1);
}
#endif

}  // namespace
}  // namespace qox::core
