// The runner's Windows layer over the real calls: the user's SID, the per-user instance mutex,
// the command line of a start and the WM_COPYDATA hand-over between two processes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "runner/copydata_receiver.h"
#include "runner/instance_check.h"
#include "runner/instance_lock.h"
#include "runner/instance_message.h"
#include "runner/title_bar_theme.h"
#include "runner/user_sid.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/win_support.h"

namespace qox::runner {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;

// Copies the wide text unit by unit, which loses nothing because wchar_t is 16 bits on Windows: a
// surrogate pair stays two units.
std::u16string u16(const std::string& text) {
  const std::wstring w = win::wide(text);
  return {w.begin(), w.end()};
}

// A lock name of its own for each test, so that tests never meet each other's mutex.
std::u16string lockNameFor(const std::string& test) {
  // The Global prefix puts the mutex in the namespace that all sessions share, and the process id
  // keeps two runs of this program at the same time apart.
  return u16("Global\\qox-test." + test + "." + std::to_string(GetCurrentProcessId()));
}

TEST(UserSidWin, IsTheProcessTokensUser) {
  const auto sid = ReadUserSid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(*sid, u16(win::currentUserSid()));
  // With the start position 0, rfind can only match at the very beginning, so a result of 0 means
  // the text starts with the prefix.
  EXPECT_EQ(sid->rfind(u"S-1-", 0), 0u);
}

TEST(InstanceLockWin, TheFirstTakeHoldsItALaterTakeSeesItHeld) {
  const std::u16string name = lockNameFor("held");
  const std::u16string sid = *ReadUserSid();
  InstanceLock first;
  InstanceLock second;
  // take has three answers: true when this call made the mutex, false when it was there already,
  // and nullopt when the lock could not be had at all.
  EXPECT_EQ(first.take(name, sid), std::optional<bool>(true));
  EXPECT_EQ(second.take(name, sid), std::optional<bool>(false));
  // Only the existence counts: once every handle is closed the name is free again.
  first.close();
  second.close();
  InstanceLock third;
  EXPECT_EQ(third.take(name, sid), std::optional<bool>(true));
}

TEST(InstanceLockWin, TheMutexAdmitsOnlySystemAndTheUser) {
  const std::u16string name = lockNameFor("acl");
  const std::string sid = win::currentUserSid();
  InstanceLock lock;
  ASSERT_EQ(lock.take(name, u16(sid)), std::optional<bool>(true));
  // READ_CONTROL is the right needed to read the access list. This is a second handle to the same
  // mutex, so closing it leaves the one the lock holds.
  const HANDLE opened =
      OpenMutexW(READ_CONTROL, FALSE, std::wstring(name.begin(), name.end()).c_str());
  ASSERT_NE(opened, nullptr);
  const std::string security =
      win::securityText(opened, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION);
  CloseHandle(opened);
  // The whole text is compared, so one entry more would fail too. D:P is a list protected from
  // inheritance, GA is full access and SY is the system account.
  EXPECT_EQ(security, "D:P(A;;GA;;;SY)(A;;GA;;;" + sid + ")");
}

TEST(InstanceLockWin, AMutexMadeFirstWithAnotherAccessListIsRefused_SkippedUnderWine) {
  const std::u16string name = lockNameFor("squatted");
  // Made first by "someone else": an access list that leaves the user out.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE squatter =
      CreateMutexW(&attributes, TRUE, std::wstring(name.begin(), name.end()).c_str());
  // The mutex keeps its own copy of the access list, so the descriptor can be freed as soon as the
  // mutex is made.
  LocalFree(descriptor);
  ASSERT_NE(squatter, nullptr);
  const std::string security =
      win::securityText(squatter, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION);
  EXPECT_EQ(security, "D:P(A;;GA;;;SY)") << "the access list is kept as made";

  InstanceLock lock;
  // The squatter's handle must still be open during this call, or the mutex would be gone and take
  // would simply make a new one. It is closed before the Wine check because GTEST_SKIP returns
  // from the test.
  const std::optional<bool> taken = lock.take(name, *ReadUserSid());
  CloseHandle(squatter);
  if (win::underWine()) {
    GTEST_SKIP() << "Wine runs every process with an administrator token that opens the "
                    "mutex whatever its access list says";
  }
  EXPECT_EQ(taken, std::nullopt) << "a lock the user may not open is no lock at all";
}

TEST(InstanceCheckWin, TheRealReadersDecideFirstThenAlreadyRunning) {
  InstanceLock first;
  InstanceLock second;
  // Adds a suffix with the process id to the name that CheckSingleInstance asks for, so the check
  // never meets the mutex of a really running program. The reported lockName stays without the
  // suffix, which is why it can be compared with InstanceLockName below.
  const auto check = [](InstanceLock& lock) {
    return CheckSingleInstance([] { return ReadUserSid(); },
                               [&](const std::u16string& name) {
                                 return lock.take(
                                     name + u".test-" + u16(std::to_string(GetCurrentProcessId())),
                                     *ReadUserSid());
                               });
  };
  // The order counts: first keeps its mutex while the second check runs, and that is what makes
  // the second one AlreadyRunning.
  const InstanceCheckResult one = check(first);
  const InstanceCheckResult two = check(second);
  EXPECT_EQ(one.outcome, InstanceOutcome::First);
  EXPECT_EQ(two.outcome, InstanceOutcome::AlreadyRunning);
  EXPECT_EQ(one.lockName, InstanceLockName(*ReadUserSid()));
  EXPECT_EQ(two.reason, kReasonAlreadyRunning);
}

// The startup link and arguments as a real start with that command line reads them.
class CommandLineWin : public qox::testing::TempDirTest {
 protected:
  struct Start {
    long exit;
    std::vector<std::string> lines;  // the link (or "(none)"), then each argument
  };
  // Passes the mode and the output file to the child through this process's environment, waits for
  // its exit code and then reads the lines it wrote.
  Start startWith(const std::vector<std::wstring>& args) {
    const fs::path out = temp.path() / "out.txt";
    SetEnvironmentVariableW(L"QOX_TEST_MODE", L"startup-link");
    SetEnvironmentVariableW(L"QOX_TEST_OUT", out.c_str());
    const long exit = win::run(win::programFolder() / "qox_win_second_start.exe", args);
    // Null removes the variable. Left set, it would turn the later hand-over starts into
    // startup-link runs that never look for a window.
    SetEnvironmentVariableW(L"QOX_TEST_MODE", nullptr);
    SetEnvironmentVariableW(L"QOX_TEST_OUT", nullptr);
    std::ifstream in(out, std::ios::binary);
    Start start{exit, {}};
    for (std::string line; std::getline(in, line);) start.lines.push_back(line);
    return start;
  }
};

TEST_F(CommandLineWin, OneLinkArgumentIsTheLinkAnythingElseIsNone) {
  struct Case {
    std::vector<std::wstring> args;
    std::string link;
  };
  // The Cyrillic case checks the way from UTF-16 to UTF-8, for example U+043A becomes the bytes D0
  // BA, and its blanks check that the argument stays in one piece.
  const std::vector<Case> cases = {
      {{L"qox://import/abc?x=1"}, "qox://import/abc?x=1"},
      {{L"QOX://Import"}, "QOX://Import"},
      {{L"C:\\file.txt"}, "(none)"},  // a drive letter is no scheme
      {{L"qox://a", L"qox://b"}, "(none)"},
      {{}, "(none)"},
      {{L"qox://\u043a\u043e\u0445 and blanks"}, "qox://\xd0\xba\xd0\xbe\xd1\x85 and blanks"},
  };
  for (const Case& c : cases) {
    const Start start = startWith(c.args);
    ASSERT_FALSE(start.lines.empty());
    EXPECT_EQ(start.lines[0], c.link);
    EXPECT_EQ(start.exit, c.link == "(none)" ? 3 : 0);
    // The link line comes first, so two links give three lines: "(none)" and then both arguments.
    EXPECT_EQ(start.lines.size(), c.args.size() + 1) << "every argument, in order";
  }
}

// The first instance's receiver on a thread of its own with a message loop, as on the UI
// thread of the running program.
class Receiver {
 public:
  // The receiver is created on the thread that runs the message loop, since Windows delivers a
  // window's messages to the thread that made it. The constructor returns only once _ready is set,
  // so _made and _threadId are valid from then on. A failed creation sets _ready too, so the wait
  // ends and made() tells the result.
  Receiver() {
    _thread = std::thread([this] {
      auto receiver = CopyDataReceiver::create(
          [this](const char* data, std::size_t size) {
            const std::lock_guard lock(_mu);
            _records.emplace_back(data, size);
            // The record includes its closing NUL, so the comparison adds one. False for this one
            // link plays a running program that does not take it.
            return std::string(data, size) != std::string("qox://refused") + '\0';
          },
          [this] { ++_forwards; });
      {
        const std::lock_guard lock(_mu);
        _threadId = GetCurrentThreadId();
        _ready = true;
        _made = receiver != nullptr;
      }
      _readyCv.notify_all();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    std::unique_lock lock(_mu);
    _readyCv.wait(lock, [&] { return _ready; });
  }
  // WM_QUIT makes GetMessageW return 0, which ends the loop, and the receiver is then destroyed on
  // the thread that made it. The join keeps the members alive until that is done.
  ~Receiver() {
    PostThreadMessageW(_threadId, WM_QUIT, 0, 0);
    _thread.join();
  }
  bool made() {
    const std::lock_guard lock(_mu);
    return _made;
  }
  std::vector<std::string> records() {
    const std::lock_guard lock(_mu);
    return _records;
  }
  int forwards() const { return _forwards; }

 private:
  std::mutex _mu;
  std::condition_variable _readyCv;
  bool _ready = false;
  bool _made = false;
  DWORD _threadId = 0;
  std::vector<std::string> _records;
  // Raised on the receiver's thread and read on the test's, without the mutex.
  std::atomic<int> _forwards{0};
  std::thread _thread;
};

// Returns only when the child has ended. The receiver can answer meanwhile because it runs on
// another thread than the waiting test.
long secondStart(const std::vector<std::wstring>& args) {
  return win::run(win::programFolder() / "qox_win_second_start.exe", args);
}

constexpr long noBox = 0;
// The same sum as in the child's exit code: 10 plus the message's value, which keeps a box with
// value 0 apart from the plain 0 of noBox.
constexpr long box(InstanceMessage message) { return 10 + static_cast<long>(message); }

TEST(HandoverWin, ALaterStartHandsItsLinkToTheRunningWindowAndBringsItForward) {
  Receiver receiver;
  ASSERT_TRUE(receiver.made());
  struct Case {
    std::wstring link;
    long exit;
    std::string record;  // what the receiver saw; empty when it saw nothing
  };
  const std::string longest(8191 - 6, 'x');  // "qox://" + 8185 = 8191 bytes with the NUL: 8192
  const std::vector<Case> cases = {
      {L"qox://import/abc", noBox, std::string("qox://import/abc") + '\0'},
      {L"qox://refused", box(InstanceMessage::NotTaken), std::string("qox://refused") + '\0'},
      {win::wide("qox://" + longest), noBox, "qox://" + longest + '\0'},
      // One byte more than a record may hold: refused unread.
      {win::wide("qox://" + longest + "y"), box(InstanceMessage::NotTaken), ""},
  };
  for (const Case& c : cases) {
    // One receiver serves all the cases, so each case is measured against the counts before it.
    const std::size_t before = receiver.records().size();
    const int forwardsBefore = receiver.forwards();
    EXPECT_EQ(secondStart({c.link}), c.exit) << c.record.size();
    const auto records = receiver.records();
    if (c.record.empty()) {
      EXPECT_EQ(records.size(), before);
    } else {
      // Stops the test here when nothing arrived, so that back() is not called on an empty list.
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_EQ(records.back(), c.record);
    }
    EXPECT_GT(receiver.forwards(), forwardsBefore) << "brought forward whatever the hand-over gave";
  }
}

TEST(HandoverWin, AStartWithoutALinkOnlyBringsTheWindowForward) {
  Receiver receiver;
  ASSERT_TRUE(receiver.made());
  // Two arguments give no startup link, as the command line test shows, so there is nothing to
  // hand over.
  EXPECT_EQ(secondStart({L"qox://a", L"qox://b"}), noBox);
  EXPECT_TRUE(receiver.records().empty());
  EXPECT_GT(receiver.forwards(), 0);
}

TEST(HandoverWin, NoRunningWindowInThisSessionIsTheOtherSessionBox) {
  // No Receiver exists here, so the child uses up its five tries before it gives this answer. A
  // real instance's window in the session would change the result.
  EXPECT_EQ(secondStart({L"qox://import/abc"}), box(InstanceMessage::OtherSession));
}

TEST(TitleBarThemeWin, ReadsTheUsersAppThemeFromTheRegistry) {
  constexpr wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HKEY handle = nullptr;
  // Opens the key, or makes it where the user has none yet, so the test does not depend on it
  // being there.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  // 0 must come back as a value of its own, not as the nullopt of a missing setting.
  for (const DWORD value : {0u, 1u}) {
    ASSERT_EQ(RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    EXPECT_EQ(readAppsUseLightTheme(), std::optional<std::uint32_t>(value));
  }
  RegDeleteValueW(handle, L"AppsUseLightTheme");
  EXPECT_EQ(readAppsUseLightTheme(), std::nullopt);
  // The text takes 4 bytes with its NUL, just as many as a DWORD, so only a check of the value's
  // type can turn it down, not one of its size.
  const wchar_t text[] = L"1";
  RegSetValueExW(handle, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 sizeof text);
  EXPECT_EQ(readAppsUseLightTheme(), std::nullopt) << "only a DWORD counts";
  RegDeleteValueW(handle, L"AppsUseLightTheme");
  RegCloseKey(handle);
}

}  // namespace
}  // namespace qox::runner
