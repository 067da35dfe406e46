// The start decisions: the single-instance check, the lock answer, the link rule and the boxes.
#include <gtest/gtest.h>

#include <QString>

#include "runner/instance_check.h"
#include "runner/instance_message.h"
#include "runner/startup_link.h"

namespace qox::runner {
namespace {

// Goes through QString to UTF-8 bytes, so expectations on 16-bit strings can be compared with
// plain literals, Cyrillic ones included.
std::string utf8(const std::u16string& text) {
  return QString::fromStdU16String(text).toUtf8().toStdString();
}

// CheckSingleInstance gets two callbacks, one that reads the SID and one that tries the lock under
// a given name. A lock answer of true means first, false means already running, and no answer is a
// failure, not a sign of another instance. Without a SID, or with an empty one, the check must
// stop before the lock: both of those cases would answer true, so asking anyway would wrongly give
// First.
TEST(CheckSingleInstanceTest, DecidesTheRoleFromTheSidAndTheLock) {
  struct Case {
    const char* name;
    std::optional<std::u16string> sid;
    std::optional<bool> lock;
    InstanceOutcome outcome;
    std::u16string lockName;
    std::u16string reason;
    bool lockAsked;
  };
  // The SID forms the tail of the lock name, so two users get two different locks. Cases that fail
  // before the lock expect an empty name instead.
  const std::u16string name = u"Global\\app.qox.desktop.S-1-5-21-7-1001";
  const Case cases[] = {
      {"first", u"S-1-5-21-7-1001", true, InstanceOutcome::First, name, u"", true},
      {"already running", u"S-1-5-21-7-1001", false, InstanceOutcome::AlreadyRunning, name,
       u"already running", true},
      {"no lock handle", u"S-1-5-21-7-1001", std::nullopt, InstanceOutcome::Failed, name,
       u"the instance lock could not be taken", true},
      {"no sid", std::nullopt, true, InstanceOutcome::Failed, u"",
       u"the user's identity could not be read", false},
      {"empty sid", u"", true, InstanceOutcome::Failed, u"",
       u"the user's identity could not be read", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a call from an earlier row cannot count for this one.
    std::vector<std::u16string> asked;
    const InstanceCheckResult result = CheckSingleInstance([&] { return c.sid; },
                                                           [&](const std::u16string& lockName) {
                                                             asked.push_back(lockName);
                                                             return c.lock;
                                                           });
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(utf8(result.lockName), utf8(c.lockName));
    EXPECT_EQ(utf8(result.reason), utf8(c.reason));
    // An ASSERT, because asked[0] below would read past the end of an empty vector.
    ASSERT_EQ(asked.size(), c.lockAsked ? 1u : 0u);
    if (c.lockAsked) {
      EXPECT_EQ(utf8(asked[0]), utf8(name));
    }
  }
}

TEST(CheckSingleInstanceTest, LockFilesAreNamedWithoutTheNamespace) {
  EXPECT_EQ(utf8(LockBaseName(InstanceLockName(u"S-1-22-1-1000"))),
            "app.qox.desktop.S-1-22-1-1000");
}

// The first argument decides first: with false, both 0 and 183 give no answer. With true, 183
// means the lock is held elsewhere, while 0 and 5 both count as taken. CheckSingleInstance turns
// these three answers into Failed, AlreadyRunning and First, so nullopt and false must not be
// mixed up.
TEST(LockResultFromCreateTest, MapsTheCreateCall) {
  EXPECT_EQ(LockResultFromCreate(false, 0), std::nullopt);
  EXPECT_EQ(LockResultFromCreate(false, 183), std::nullopt);
  EXPECT_EQ(LockResultFromCreate(true, 183), std::optional<bool>(false));
  EXPECT_EQ(LockResultFromCreate(true, 0), std::optional<bool>(true));
  EXPECT_EQ(LockResultFromCreate(true, 5), std::optional<bool>(true));
}

// The part before the colon must start with a letter and have at least two characters, which keeps
// drive paths out: "c:/file" has one and fails, "ab:" has two and passes even with nothing after
// the colon. An accepted link comes back byte for byte, capitals included. Two arguments give no
// link, even if the first alone would be one.
TEST(LinkFromArgumentsTest, TakesOneArgumentWithASchemeOfTwoOrMoreCharacters) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  // 13 bytes of head and 8200 of filler make 8213, above the 8191 that LinkQueue accepts.
  const std::string longLink = "qox://import/" + std::string(8200, 'a');
  const Case cases[] = {
      {{}, std::nullopt},
      {{"qox://import/abc"}, "qox://import/abc"},
      {{"QOX://Import/ABC"}, "QOX://Import/ABC"},
      {{"https://example.test/x?y=1"}, "https://example.test/x?y=1"},
      {{"a+b.c-d:rest"}, "a+b.c-d:rest"},
      {{"ab:"}, "ab:"},
      {{longLink}, longLink},  // the running instance refuses it, not the start
      {{"C:\\Users\\me\\file.txt"}, std::nullopt},
      {{"c:/file"}, std::nullopt},
      {{"1qox://x"}, std::nullopt},
      {{"+qox://x"}, std::nullopt},
      {{"qox_x://y"}, std::nullopt},
      {{" qox://x"}, std::nullopt},
      {{"qox"}, std::nullopt},
      {{":qox"}, std::nullopt},
      {{""}, std::nullopt},
      {{"\xc3\xa9t\xc3\xa9:x"}, std::nullopt},
      {{"qox://a", "qox://b"}, std::nullopt},
      {{"qox://a", "--flag"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // front() on an empty vector is undefined, hence the branch; the cut at 40 keeps the 8213-byte
    // link out of the trace.
    SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front().substr(0, 40));
    EXPECT_EQ(LinkFromArguments(c.arguments), c.link);
  }
}

// Each text is the Russian half, an empty line and the English half, compared whole. The same
// reason is passed for every message, but just the Failure text may contain it, untranslated in
// both halves.
TEST(InstanceMessageTest, BoxesCarryBothLanguagesAndTheirIcon) {
  struct Case {
    InstanceMessage message;
    MessageIcon icon;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {
      {InstanceMessage::NotResponding, MessageIcon::Warning,
       "Окно QOX не отвечает, ссылка не передана. Дождись ответа окна QOX и открой ссылку ещё "
       "раз.",
       "The QOX window is not responding; the link was not handed over. Wait for the QOX window "
       "and open the link again."},
      {InstanceMessage::NotTaken, MessageIcon::Warning,
       "QOX не принял ссылку: слишком много ожидающих ссылок или ссылка слишком длинная. Открой "
       "её ещё раз из окна QOX.",
       "QOX did not take the link: too many links waiting, or the link is too long. Open it "
       "again from the QOX window."},
      {InstanceMessage::OtherSession, MessageIcon::Information,
       "QOX уже запущен в другом сеансе Windows этого пользователя (или ещё открывает окно). "
       "Закрой его там или открой ссылку из его окна.",
       "QOX is already running in another Windows session of this user (or is still opening its "
       "window). Close it there, or open the link from its window."},
      {InstanceMessage::Failure, MessageIcon::Error,
       "QOX не может убедиться, что запущен в одном экземпляре, и не запустится: the instance "
       "lock could not be taken.",
       "QOX cannot confirm it is the only instance and will not start: the instance lock could "
       "not be taken."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(InstanceMessageIcon(c.message), c.icon);
    EXPECT_EQ(utf8(InstanceMessageText(c.message, kReasonNoLock)),
              std::string(c.russian) + "\n\n" + c.english);
  }
  EXPECT_EQ(utf8(kMessageCaption), "QOX");
}

}  // namespace
}  // namespace qox::runner
