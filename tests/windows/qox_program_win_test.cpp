// QOX.exe from the laid-out build folder (bin\: QOX.exe, its Qt DLLs and plugins, data\app.dll),
// started the way a user starts it: the first start takes the per-user lock and shows its window;
// later starts hand their link to it and bring it forward; a close of the window ends it; a start
// that finds no window, or cannot take the lock, says so in a box the user closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/instance_check.h"
#include "runner/instance_message.h"
#include "runner/user_sid.h"
#include "tests/support/build_paths.h"
#include "tests/windows/desktop_windows.h"
#include "tests/windows/win_support.h"

namespace qox::runner {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;
using namespace std::chrono_literals;

// The class of the hidden window by which later starts find the running one.
constexpr wchar_t kReceiverClass[] = L"QOX.HostWindow";

std::wstring wideOf(const std::u16string& text) { return {text.begin(), text.end()}; }

std::wstring lockName() { return wideOf(InstanceLockName(ReadUserSid().value_or(u""))); }

bool lockExists() {
  const HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, lockName().c_str());
  if (lock == nullptr) return false;
  CloseHandle(lock);
  return true;
}

fs::path qoxProgram() { return fs::path(win::wide(::qox::testing::inBuild(QOX_PROGRAM))); }

// QOX.exe as it starts on a user's machine: from its folder in the install layout, with only the
// system folders in PATH, so every library it loads comes from that layout.
win::StartOptions installed(fs::path workDir = {}) {
  win::StartOptions options;
  options.workDir = std::move(workDir);
  options.systemPathOnly = true;
  return options;
}

// Minimises the window as its minimise button does.
bool minimise(HWND window) {
  PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  return win::eventually([&] { return IsIconic(window) != FALSE; });
}

// Waits for the box the process shows, runs `whileShown` while it is up, and closes it with its
// one OK button as the user does; what it showed, or nothing when no box came.
std::optional<win::MessageBoxView> closeBoxOf(DWORD pid, std::chrono::milliseconds timeout,
                                              const std::function<void()>& whileShown = {}) {
  const HWND box = win::waitForMessageBox(pid, L"QOX", timeout);
  if (box == nullptr) return std::nullopt;
  const win::MessageBoxView view = win::readMessageBox(box);
  if (whileShown) whileShown();
  EXPECT_EQ(view.buttons.size(), 1u) << "one OK button";
  EXPECT_TRUE(win::clickOk(box));
  return view;
}

std::wstring boxText(InstanceMessage message, const std::u16string& reason = {}) {
  return wideOf(InstanceMessageText(message, reason));
}

class QoxProgramWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(qoxProgram())) << qoxProgram();
    ASSERT_FALSE(lockExists()) << "another QOX of this user runs";
  }
};

TEST_F(QoxProgramWin, TheFirstStartShowsItsWindowLaterStartsHandItTheirLinkAndACloseEndsIt) {
  win::ChildProcess first;
  ASSERT_TRUE(first.start(qoxProgram(), {}, installed(qoxProgram().parent_path())));
  const HWND window = win::waitForQoxWindow(first.pid(), 60s);
  ASSERT_NE(window, nullptr) << "no window within a minute";
  EXPECT_TRUE(lockExists()) << "the running start holds the user's lock";
  DWORD receiverOwner = 0;
  GetWindowThreadProcessId(FindWindowW(kReceiverClass, L"QOX"), &receiverOwner);
  EXPECT_EQ(receiverOwner, first.pid()) << "later starts find this process";

  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    // The box the later start shows, if any, once the running window came forward.
    std::wstring box;
  };
  // 8191 bytes: with its NUL the most the running window takes.
  const std::wstring longest = L"qox://import/" + std::wstring(8191 - 13, L'a');
  const std::vector<Case> cases = {
      // Taken: the running window's queue answered 1, so the later start shows no box (a link
      // it refuses gives the not-taken box below).
      {"a link", {L"qox://import/abc"}, L""},
      {"the longest link", {longest}, L""},
      {"a link one byte too long", {longest + L"a"}, boxText(InstanceMessage::NotTaken)},
      {"two arguments, so no link", {L"qox://import/abc", L"qox://import/def"}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(minimise(window));
    win::ChildProcess later;
    ASSERT_TRUE(later.start(qoxProgram(), c.arguments, installed()));
    if (!c.box.empty()) {
      const auto box = closeBoxOf(later.pid(), 60s, [&] {
        EXPECT_FALSE(IsIconic(window)) << "the window came forward before the box";
      });
      ASSERT_TRUE(box.has_value()) << "no box";
      EXPECT_EQ(box->text, c.box);
    }
    const long exit = later.wait(60s);
    if (exit == -1) {
      const auto box = closeBoxOf(later.pid(), 0ms);
      ADD_FAILURE() << "still running; box: " << (box ? win::narrow(box->text) : "none");
    }
    EXPECT_EQ(exit, 0);
    EXPECT_FALSE(IsIconic(window)) << "a later start restores the minimised window";
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(first.running());
  }

  // The user closes the window: the program ends well and lets go of the lock.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait(30s), 0);
  EXPECT_FALSE(lockExists());
}

TEST_F(QoxProgramWin, AStartThatReachesNoWindowSaysSoInABoxAndEnds) {
  struct Case {
    const char* name;
    // What holds the lock's name while QOX starts.
    HANDLE (*hold)(const wchar_t* name);
    std::wstring box;
    long exit;
  };
  const std::vector<Case> cases = {
      // A start of this user elsewhere: the lock is held, but no window appears in this session
      // (the later start searches for it for about 10 s).
      {"the lock held with no window in this session",
       [](const wchar_t* name) { return CreateMutexW(nullptr, TRUE, name); },
       boxText(InstanceMessage::OtherSession), 0},
      // The name taken by an object of another kind: no lock can be had at all.
      {"the lock's name taken by an event",
       [](const wchar_t* name) { return CreateEventW(nullptr, TRUE, FALSE, name); },
       boxText(InstanceMessage::Failure, kReasonNoLock), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE held = c.hold(lockName().c_str());
    ASSERT_NE(held, nullptr);
    win::ChildProcess start;
    ASSERT_TRUE(start.start(qoxProgram(), {L"qox://import/abc"}, installed()));
    const auto box = closeBoxOf(start.pid(), 60s, [&] {
      EXPECT_EQ(win::waitForQoxWindow(start.pid(), 0ms), nullptr) << "no window of its own";
    });
    ASSERT_TRUE(box.has_value()) << "no box";
    EXPECT_EQ(box->text, c.box);
    EXPECT_EQ(start.wait(30s), c.exit);
    CloseHandle(held);
  }
}

}  // namespace
}  // namespace qox::runner
