// What needs a desktop that draws: Wine's X11 driver on a private X server (scripts/test-windows
// runs these in a phase of their own, on Xvfb). QOX.exe's window as the user sees it, saved as
// build/windows/artifacts/qox-window.png; and the tray notice over the real Shell_NotifyIconW,
// with the notification area that Wine's X11 driver keeps (its stand-alone tray window, whose
// icon windows relay mouse clicks to the icon's owner as the Windows shell does).
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <shellapi.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/tray_notice.h"
#include "runner/tray_win32_shell.h"
#include "tests/support/build_paths.h"
#include "tests/windows/desktop_windows.h"
#include "tests/windows/win_support.h"

namespace qox::runner {
namespace {

namespace fs = std::filesystem;
namespace win = qox::testing::win;
using namespace std::chrono_literals;

// Whether this Wine draws on an X server: its desktop then has the X11 driver's tray.
bool x11Desktop() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

constexpr const char* kNeedsX11 =
    "needs Wine's X11 driver: scripts/test-windows runs these tests on Xvfb (this Wine prefix "
    "has the null driver, whose desktop has no tray and draws nothing)";

// The client area of a window as the screen shows it.
QImage grabClientArea(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int width = client.right;
  const int height = client.bottom;
  QImage image(width, height, QImage::Format_RGB32);
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first, as QImage keeps it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    for (int row = 0; row < height; ++row) {
      std::memcpy(image.scanLine(row), static_cast<const uchar*>(bits) + row * width * 4,
                  static_cast<std::size_t>(width) * 4);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

// The theme's page background, and how many pixels of the image are text-light.
constexpr QRgb kPageBackground = 0xFF171D19;
int lightPixels(const QImage& image) {
  int light = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qRed(pixel) > 0xC0 && qGreen(pixel) > 0xC0 && qBlue(pixel) > 0xC0) ++light;
    }
  }
  return light;
}

TEST(QoxWindowX11, TheFirstStartDrawsTheSignInPageInItsWindow) {
  if (!x11Desktop()) FAIL() << kNeedsX11;
  const fs::path program(win::wide(::qox::testing::inBuild(QOX_PROGRAM)));
  win::ChildProcess qox;
  ASSERT_TRUE(qox.start(program, {}, [&] {
    // As on a user's machine: every library from the install layout, none from PATH.
    win::StartOptions options;
    options.workDir = program.parent_path();
    options.systemPathOnly = true;
    return options;
  }()));
  const HWND window = win::waitForQoxWindow(qox.pid(), 60s);
  ASSERT_NE(window, nullptr) << "no window within a minute";

  // Drawn once the page's background fills the corners, its texts are on it, and the picture
  // holds still (the page settles its layout after the first frames).
  QImage shot;
  QImage previous;
  const bool drawn = win::eventually(
      [&] {
        previous = shot;
        Sleep(250);
        shot = grabClientArea(window);
        return !shot.isNull() && shot == previous && shot.pixel(2, 2) == kPageBackground &&
               shot.pixel(shot.width() - 3, shot.height() - 3) == kPageBackground &&
               lightPixels(shot) > 500;
      },
      30s);
  const fs::path artifacts(win::wide(::qox::testing::inBuild("artifacts")));
  fs::create_directories(artifacts);
  const fs::path file = artifacts / "qox-window.png";
  ASSERT_TRUE(shot.save(QString::fromStdWString(file.wstring()), "PNG")) << file;
  EXPECT_TRUE(drawn) << "the page was not drawn; what the screen showed is in " << file;
  EXPECT_EQ(shot.size(), QSize(390, 720)) << "the client area at 96 DPI";

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(qox.wait(30s), 0);
}

// The icon windows of Wine's X11 tray (in the desktop process).
std::vector<HWND> trayIcons() {
  std::vector<HWND> icons;
  for (HWND tray = FindWindowExW(nullptr, nullptr, L"__winex11_standalone_tray", nullptr);
       tray != nullptr;
       tray = FindWindowExW(nullptr, tray, L"__winex11_standalone_tray", nullptr)) {
    for (HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); icon != nullptr;
         icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr)) {
      icons.push_back(icon);
    }
  }
  for (HWND icon = FindWindowExW(nullptr, nullptr, L"__winex11_tray_icon", nullptr);
       icon != nullptr; icon = FindWindowExW(nullptr, icon, L"__winex11_tray_icon", nullptr)) {
    icons.push_back(icon);
  }
  return icons;
}

// The text of the visible balloon of the tray's process; nothing when none shows.
std::optional<std::wstring> balloonText() {
  for (HWND tip = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); tip != nullptr;
       tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) {
    if ((GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON) && IsWindowVisible(tip)) {
      // Asked of the window itself: GetWindowText answers a window of another process from
      // its caption, which a tooltip does not keep.
      wchar_t text[1024] = {};
      DWORD_PTR length = 0;
      SendMessageTimeoutW(tip, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                          &length);
      return std::wstring(text, length);
    }
  }
  return std::nullopt;
}

// Runs this thread's messages (the tray's events come to the shell's window on it).
template <typename Predicate>
bool pumpUntil(Predicate predicate, std::chrono::milliseconds timeout) {
  return win::eventually(
      [&] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
        return predicate();
      },
      timeout);
}

// Answers the popup menu this process opens: reads its one item, then picks it (Down, Enter)
// or dismisses it (Escape), as the keyboard does.
class MenuAnswer {
 public:
  explicit MenuAnswer(bool pick)
      : _thread([this, pick] {
          const HWND menu = win::waitForTopWindow(
              GetCurrentProcessId(),
              [](HWND w) { return IsWindowVisible(w) && win::classOf(w) == L"#32768"; }, 10s);
          if (menu == nullptr) return;
          const auto items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
          wchar_t label[256] = {};
          if (items != nullptr) GetMenuStringW(items, 0, label, 256, MF_BYPOSITION);
          _label = label;
          _count = items != nullptr ? GetMenuItemCount(items) : -1;
          if (pick) {
            PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
          } else {
            PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
          }
          _answered = true;
        }) {}
  ~MenuAnswer() { finish(); }
  MenuAnswer(const MenuAnswer&) = delete;
  MenuAnswer& operator=(const MenuAnswer&) = delete;

  // Waits for the answering thread; its readings are final afterwards.
  void finish() {
    if (_thread.joinable()) _thread.join();
  }
  bool answered() const { return _answered; }
  const std::wstring& label() const { return _label; }
  int count() const { return _count; }

 private:
  std::atomic<bool> _answered{false};
  std::wstring _label;
  int _count = 0;
  std::thread _thread;
};

std::u16string repeated(char16_t c, std::size_t n) { return std::u16string(n, c); }

// The tray's icon windows that were not there before.
std::vector<HWND> iconsBesides(const std::vector<HWND>& before) {
  std::vector<HWND> added;
  for (HWND icon : trayIcons()) {
    if (std::find(before.begin(), before.end(), icon) == before.end()) added.push_back(icon);
  }
  return added;
}

TEST(TrayNoticeX11, TheShellShowsTheNoticeAndReportsTheUsersClicks) {
  if (!x11Desktop()) FAIL() << kNeedsX11;
  ASSERT_TRUE(trayIcons().empty()) << "an icon of someone else is in the tray";
  // Another program's icon beside ours, as a tray usually holds: the tray window then stays up
  // while ours comes and goes (the X11 driver waits 2 s for a window manager each time it hides
  // an empty tray; this program ends only once the test is done with the tray).
  win::ChildProcess neighbour;
  ASSERT_TRUE(neighbour.start(win::programFolder() / "qox_win_tray_neighbour.exe", {}));
  ASSERT_TRUE(win::eventually([] { return trayIcons().size() == 1; }));
  const std::vector<HWND> others = trayIcons();
  std::vector<TrayCallbackResult> results;
  {
    TrayNotice notice(makeWin32TrayShell());
    notice.setResultHandler([&](TrayCallbackResult result) { results.push_back(result); });

    // A body longer than the balloon holds: it shows its first 255 units.
    const std::u16string body = repeated(u'б', 250) + u"0123456789";
    ASSERT_TRUE(notice.show(u"QOX: VPN held", body, u"Turn off VPN"));
    const std::vector<HWND> ours = iconsBesides(others);
    ASSERT_EQ(ours.size(), 1u);
    const HWND icon = ours[0];
    std::optional<std::wstring> balloon;
    EXPECT_TRUE(pumpUntil([&] { return (balloon = balloonText()).has_value(); }, 10s))
        << "no balloon";
    const std::u16string shown = body.substr(0, 255);
    EXPECT_EQ(balloon.value_or(L""), std::wstring(shown.begin(), shown.end()));

    // A left click on the icon brings the window back.
    PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    EXPECT_TRUE(pumpUntil([&] { return !results.empty(); }, 10s));
    EXPECT_EQ(results, std::vector<TrayCallbackResult>{TrayCallbackResult::Restore});

    // Shown again: the same icon, changed in place, its menu labelled with the new action.
    ASSERT_TRUE(notice.show(u"QOX: VPN всё ещё удержан", u"Тело", u"Выключить VPN"));
    EXPECT_EQ(iconsBesides(others), ours);

    struct Case {
      const char* name;
      bool pick;
      std::vector<TrayCallbackResult> results;
    };
    const Case cases[] = {
        {"the menu item picked", true, {TrayCallbackResult::TurnOff}},
        {"the menu dismissed", false, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      results.clear();
      {
        MenuAnswer answer(c.pick);
        PostMessageW(icon, WM_RBUTTONUP, 0, MAKELPARAM(8, 8));
        EXPECT_TRUE(pumpUntil([&] { return answer.answered(); }, 10s)) << "no menu";
        answer.finish();
        EXPECT_EQ(answer.count(), 1);
        EXPECT_EQ(answer.label(), L"Выключить VPN");
      }
      pumpUntil([] { return false; }, 300ms);
      EXPECT_EQ(results, c.results);
    }

    // The shell drops the icon behind the notice's back (as when Explorer restarts): the next
    // close of the window puts it back.
    const HWND shellWindow = FindWindowW(L"QOXTrayNoticeWindow", nullptr);
    ASSERT_NE(shellWindow, nullptr);
    NOTIFYICONDATAW dropped{};
    dropped.cbSize = sizeof dropped;
    dropped.hWnd = shellWindow;
    dropped.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &dropped));
    EXPECT_TRUE(iconsBesides(others).empty());
    EXPECT_TRUE(notice.reassert());
    EXPECT_EQ(iconsBesides(others).size(), 1u);

    notice.remove();
    EXPECT_TRUE(iconsBesides(others).empty());
    EXPECT_FALSE(notice.reassert()) << "nothing to send again once removed";
    ASSERT_TRUE(notice.show(u"QOX", u"again", u"Turn off VPN"));
    EXPECT_EQ(iconsBesides(others).size(), 1u);
  }
  EXPECT_TRUE(iconsBesides(others).empty()) << "the notice takes its icon along when it goes";
}

}  // namespace
}  // namespace qox::runner
