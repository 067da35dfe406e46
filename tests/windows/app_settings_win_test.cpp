// The app's readings of the user's Windows settings, over the real registry, system parameters
// and window messages: the text size, the animations switch (followed while the program runs),
// the heap's return of freed memory, and the screen-reader announcement. These change the
// user's settings for a moment, so they run alone (RUN_SERIAL) and put every setting back.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/entry/free_memory.h"
#include "app/platform/platform_animations.h"
#include "app/theme/text_scale_setting.h"
#include "app/views/platform_announcement.h"
#include "tests/windows/win_support.h"

namespace qox::app {
namespace {

namespace win = qox::testing::win;
using namespace std::chrono_literals;

constexpr wchar_t kAccessibilityKey[] = L"SOFTWARE\\Microsoft\\Accessibility";

// The user's TextScaleFactor as it was, put back when the test ends.
class SavedTextScale {
 public:
  SavedTextScale() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kAccessibilityKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &_key, nullptr);
    DWORD size = sizeof _value;
    _had = RegQueryValueExW(_key, L"TextScaleFactor", nullptr, &_type,
                            reinterpret_cast<BYTE*>(&_value), &size) == ERROR_SUCCESS;
  }
  ~SavedTextScale() {
    if (_had) {
      RegSetValueExW(_key, L"TextScaleFactor", 0, _type, reinterpret_cast<const BYTE*>(&_value),
                     sizeof _value);
    } else {
      RegDeleteValueW(_key, L"TextScaleFactor");
    }
    RegCloseKey(_key);
  }
  SavedTextScale(const SavedTextScale&) = delete;
  SavedTextScale& operator=(const SavedTextScale&) = delete;
  HKEY key() const { return _key; }

 private:
  HKEY _key = nullptr;
  bool _had = false;
  DWORD _type = REG_DWORD;
  DWORD _value = 0;
};

TEST(TextScaleSettingWin, TheFactorIsTheUsersMakeTextBiggerSetting) {
  const SavedTextScale saved;
  ASSERT_NE(saved.key(), nullptr);
  struct Case {
    const char* name;
    std::optional<DWORD> percent;  // nothing: the value is missing
    double factor;
  };
  const Case cases[] = {
      {"no setting", std::nullopt, 1.0},
      {"100 %", 100, 1.0},
      {"150 %", 150, 1.5},
      {"the most, 225 %", 225, 2.25},
      {"below the range", 99, 1.0},
      {"above the range", 226, 1.0},
      {"zero", 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.percent) {
      ASSERT_EQ(RegSetValueExW(saved.key(), L"TextScaleFactor", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&*c.percent), sizeof(DWORD)),
                ERROR_SUCCESS);
    } else {
      RegDeleteValueW(saved.key(), L"TextScaleFactor");
    }
    EXPECT_DOUBLE_EQ(systemTextScaleFactor(), c.factor);
  }
  const wchar_t text[] = L"150";
  RegSetValueExW(saved.key(), L"TextScaleFactor", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 sizeof text);
  EXPECT_DOUBLE_EQ(systemTextScaleFactor(), 1.0) << "only a DWORD is the setting";
}

BOOL clientAreaAnimation() {
  BOOL on = TRUE;
  SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0);
  return on;
}

// Turns "Show animations in Windows" on or off as the Settings app does: the change is announced
// to every top-level window.
void setClientAreaAnimation(BOOL on) {
  SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                        reinterpret_cast<PVOID>(static_cast<INT_PTR>(on)),
                        SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

TEST(AnimationSettingWin, AnimationsOffFollowsTheSystemSwitchWhileTheProgramRuns) {
  const BOOL original = clientAreaAnimation();
  setClientAreaAnimation(TRUE);
  {
    // A Qt application on the Windows platform with one top-level window, as the program has.
    qputenv("QT_QPA_PLATFORM", "windows");
    int argc = 1;
    char name[] = "app_settings";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    QWindow window;
    window.create();

    const auto animations = systemPlatformAnimations();
    EXPECT_FALSE(animations->animationsOff().get()) << "read at start";
    std::vector<bool> heard;
    const auto listening =
        animations->animationsOff().listen([&](bool off) { heard.push_back(off); });
    for (const BOOL on : {FALSE, TRUE, FALSE}) {
      setClientAreaAnimation(on);
      EXPECT_TRUE(win::eventually(
          [&] {
            QCoreApplication::processEvents();
            return animations->animationsOff().get() == !on;
          },
          5s))
          << "switch " << on;
    }
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  }
  setClientAreaAnimation(original);
  qunsetenv("QT_QPA_PLATFORM");
}

std::size_t workingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
}

TEST(FreeMemoryWin, TheHeapGivesABurstOfFreedBlocksBackItself) {
  // The app's bursts (a catalog parsed, a report built) are many small blocks.
  constexpr std::size_t kBurst = 128u << 20;
  constexpr std::size_t kMiB = 1u << 20;
  for (const std::size_t block : {std::size_t{64}, std::size_t{1024}, std::size_t{16384}}) {
    SCOPED_TRACE(block);
    const std::size_t before = workingSet();
    std::vector<void*> blocks;
    blocks.reserve(kBurst / block);
    for (std::size_t used = 0; used < kBurst; used += block) {
      void* memory = std::malloc(block);
      ASSERT_NE(memory, nullptr);
      std::memset(memory, 0x5a, block);
      blocks.push_back(memory);
    }
    EXPECT_GT(workingSet(), before + kBurst / 2) << "the burst is really in memory";
    for (void* memory : blocks) std::free(memory);
    blocks = {};
    returnFreeMemoryToSystem();
    // Most of it: Wine's heap keeps about a sixth of a burst of 64-byte blocks, nothing of the
    // larger ones; a heap that keeps its free blocks (glibc's without a trim) keeps it all.
    EXPECT_LT(workingSet(), before + kBurst / 4)
        << "in use before: " << before / kMiB << " MiB, after: " << workingSet() / kMiB << " MiB";
  }
}

// A plain top-level window of this thread.
HWND makeWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"qox-announcement-test";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, windowClass.lpszClassName, L"QOX", WS_OVERLAPPEDWINDOW, 0, 0, 390, 720,
                         nullptr, nullptr, windowClass.hInstance, nullptr);
}

TEST(PlatformAnnouncementWin, AnnouncesThroughTheSystemsAutomationLibraryOnly) {
  const HWND window = makeWindow();
  ASSERT_NE(window, nullptr);
  announceOnPlatform(reinterpret_cast<std::uintptr_t>(window), u"Подключено");
  announceOnPlatform(reinterpret_cast<std::uintptr_t>(window), u"");
  announceOnPlatform(0, u"Connected");

  // The library is the system's own, never one lying beside the program.
  const HMODULE automation = GetModuleHandleW(L"UIAutomationCore.dll");
  ASSERT_NE(automation, nullptr) << "looked up on the first announcement";
  wchar_t loaded[MAX_PATH] = {};
  wchar_t system[MAX_PATH] = {};
  GetModuleFileNameW(automation, loaded, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(CompareStringOrdinal(loaded, static_cast<int>(wcslen(system)), system, -1, TRUE),
            CSTR_EQUAL)
      << win::narrow(loaded);
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0)
      << "the window still answers";
  DestroyWindow(window);
  if (GetProcAddress(automation, "UiaRaiseNotificationEvent") == nullptr) {
    GTEST_SKIP() << "this UIAutomationCore has no UiaRaiseNotificationEvent (Wine 8, Windows "
                    "before 10 1709): announcements are left to the screen reader's own reading";
  }
}

}  // namespace
}  // namespace qox::app
