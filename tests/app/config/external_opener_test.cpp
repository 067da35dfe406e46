/*
 * Checks which addresses reach the system opener and what openExternal() answers. The opener is
 * built around a function that plays the system, so a test can log the URLs handed over or make
 * the hand-off fail. An address has to be https with a host; the other rows are refused before
 * that function is called.
 */
#include <gtest/gtest.h>

#include <QList>

#include <stdexcept>

#include "app/config/external_opener.h"
#include "tests/support/qt_printers.h"

namespace qox::app {
namespace {

TEST(ExternalOpenerTest, HandsOnlyHttpsPagesToTheSystem) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.org/", true},
      {"https://t.me/qox_support", true},
      {"HTTPS://Example.org/Privacy/", true},
      {"https://example.org:8443/terms/?a=1#b", true},
      {"https://[2001:db8::1]/", true},
      {"http://example.org/", false},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"file://server/share/setup.exe", false},
      {"/etc/passwd", false},
      {"C:/Windows/System32/calc.exe", false},
      {"\\\\server\\share\\setup.exe", false},
      {"smb://server/share", false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"mailto:support@example.org", false},
      {"qox://import?manifest=https%3A%2F%2Fexample.org%2F", false},
      {"tg://resolve?domain=qox", false},
      {"ms-settings:network", false},
      {"https:///no-host", false},
      {"https:no-host", false},
      {"", false},
  };
  for (const auto& c : cases) {
    QList<QUrl> handed;
    const ExternalOpener opener([&](const QUrl& url) {
      handed.append(url);
      return true;
    });
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(ExternalOpener::isOpenable(url), c.opened) << c.url;
    EXPECT_EQ(opener.openExternal(url), c.opened) << c.url;
    // The list shows that a refused address was not handed over at all, which a false result alone
    // could not tell from a failed launch.
    EXPECT_EQ(handed, c.opened ? QList<QUrl>{url} : QList<QUrl>{}) << c.url;
  }
}

TEST(ExternalOpenerTest, ASystemFailureAnswersNotOpened) {
  const QUrl url("https://example.org/");
  EXPECT_FALSE(ExternalOpener([](const QUrl&) { return false; }).openExternal(url));
  EXPECT_FALSE(ExternalOpener([](const QUrl&) -> bool {
                 throw std::runtime_error("no handler");
               }).openExternal(url));
  // A null function counts as a failed launch too, rather than raising an exception on the call.
  EXPECT_FALSE(ExternalOpener(nullptr).openExternal(url));
}

}  // namespace
}  // namespace qox::app
