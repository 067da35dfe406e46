// The runner's message boxes over the real MessageBoxW: each shows its two paragraphs whole, its
// icon and one OK button under the caption "QOX", and returns once the user clicked OK.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runner/instance_check.h"
#include "runner/instance_message.h"
#include "runner/message_box.h"
#include "tests/windows/desktop_windows.h"
#include "tests/windows/win_support.h"

namespace qox::runner {
namespace {

namespace win = qox::testing::win;
using namespace std::chrono_literals;

TEST(MessageBoxWin, EachBoxShowsItsTextAndIconAndReturnsWhenTheUserClicksOk) {
  struct Case {
    InstanceMessage message;
    std::u16string reason;
    const wchar_t* icon;  // the system icon the box shows
  };
  const Case cases[] = {
      {InstanceMessage::NotResponding, u"", MAKEINTRESOURCEW(32515)},  // IDI_WARNING
      {InstanceMessage::NotTaken, u"", MAKEINTRESOURCEW(32515)},
      {InstanceMessage::OtherSession, u"", MAKEINTRESOURCEW(32516)},           // IDI_INFORMATION
      {InstanceMessage::Failure, kReasonNoIdentity, MAKEINTRESOURCEW(32513)},  // IDI_ERROR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.message));
    std::atomic<bool> returned{false};
    std::thread shown([&] {
      ShowInstanceMessage(c.message, c.reason);
      returned = true;
    });
    const HWND box = win::waitForMessageBox(GetCurrentProcessId(), L"QOX", 30s);
    if (box == nullptr) {
      ADD_FAILURE() << "no box";
    } else {
      const win::MessageBoxView view = win::readMessageBox(box);
      const std::u16string text = InstanceMessageText(c.message, c.reason);
      EXPECT_EQ(view.text, std::wstring(text.begin(), text.end()));
      EXPECT_EQ(view.icon, LoadIconW(nullptr, c.icon));
      EXPECT_EQ(view.buttons, (std::vector<std::pair<int, std::wstring>>{{IDOK, L"OK"}}));
      EXPECT_FALSE(returned) << "the box waits for the user";
      EXPECT_TRUE(win::clickOk(box));
    }
    EXPECT_TRUE(win::eventually([&] { return returned.load(); }, 10s));
    // A box left open would hold the thread: close it whatever happened above.
    if (!returned) PostMessageW(box, WM_COMMAND, IDOK, 0);
    shown.join();
  }
}

}  // namespace
}  // namespace qox::runner
