#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What the Windows backend tests share: whether they run under Wine, text conversion, child
// processes, and reading back an object's security.
namespace qox::testing::win {

// True under Wine, whose ntdll exports wine_get_version. Where Wine does not implement a call
// faithfully, a test says so in its name and skips that assertion with the reason.
bool underWine();

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// The folder of the running test program, where its helper programs are built.
std::filesystem::path programFolder();

// A pipe name of this test program's own: \\.\pipe\qox-test-<what>-<process id>.
std::string uniquePipe(std::string_view what);

// The bytes of a file; empty when it cannot be read.
std::string contentOf(const std::filesystem::path& file);

// How a child process starts beyond its program and arguments.
struct StartOptions {
  std::filesystem::path workDir;  // the test's own when empty
  std::filesystem::path input;    // standard input read from this file; the test's own when empty
  std::filesystem::path output;   // standard output and error into this file (made afresh)
  // With the unelevated half of this process's token, as a standard user's programs run. Under
  // Wine, which gives every process an elevated administrator token, its linked token is the only
  // unelevated one.
  bool unelevated = false;
  // With PATH holding the system folders only, as on a machine where nothing but Windows put
  // folders there: the program then finds its libraries beside itself or not at all.
  bool systemPathOnly = false;
};

// A started child process, killed and closed with the object unless it was waited for.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // program and its arguments, quoted as CommandLineToArgvW splits them; false when it could not
  // start.
  bool start(const std::filesystem::path& program, const std::vector<std::wstring>& args,
             const std::filesystem::path& workDir = {});
  bool start(const std::filesystem::path& program, const std::vector<std::wstring>& args,
             const StartOptions& options);
  // The exit code, or -1 when the process did not end within timeout.
  long wait(std::chrono::milliseconds timeout);
  void kill();
  bool running() const;
  DWORD pid() const { return _pid; }
  HANDLE handle() const { return _process; }

 private:
  HANDLE _process = nullptr;
  DWORD _pid = 0;
};

// Runs the program to its end (at most timeout) and gives its exit code, -1 on time-out.
long run(const std::filesystem::path& program, const std::vector<std::wstring>& args,
         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The object's owner and access list as SDDL (read with GetSecurityInfo), "" on failure.
std::string securityText(HANDLE object, SE_OBJECT_TYPE type,
                         SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION |
                                                     DACL_SECURITY_INFORMATION);
// One entry of an access list as read back.
struct AccessEntry {
  int type = -1;  // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
  int flags = 0;  // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | ...
  ACCESS_MASK mask = 0;
  std::string sid;
  bool operator==(const AccessEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const AccessEntry& entry);
// The entries of the object's access list in order; empty when it cannot be read.
std::vector<AccessEntry> accessEntries(HANDLE object, SE_OBJECT_TYPE type);
// Whether the mask grants everything (GENERIC_ALL, or all of the file rights).
bool fullAccess(ACCESS_MASK mask);

// Whether the object's access list is protected (inherits nothing from its parent).
bool daclProtected(HANDLE object, SE_OBJECT_TYPE type);

// The current process token's user SID as text.
std::string currentUserSid();
// A well-known SID as text (S-1-5-18, S-1-5-32-544).
std::string wellKnownSid(WELL_KNOWN_SID_TYPE type);

// Opens a file or folder as itself for reading its security.
HANDLE openForSecurity(const std::filesystem::path& path);

// A junction (a mount point) at link leading to the folder target; false when the system
// refuses to make one (Wine 8 implements no FSCTL_SET_REPARSE_POINT).
bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether this system makes symbolic links that work: one opens as itself and leads to its
// target. Wine 8's CreateSymbolicLinkW succeeds but makes neither.
bool symbolicLinksWork(const std::filesystem::path& scratch);
inline constexpr const char* kNoSymbolicLinks =
    "Wine 8 makes symbolic links that neither open as themselves nor lead to their target";

// Writes the bytes on an open pipe and reads until as many replies as lines were written, or
// until the other end closes.
std::string requestAndReplies(HANDLE pipe, const std::string& bytes);

// Polls until the predicate holds or the timeout passes.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    Sleep(10);
  }
  return predicate();
}

}  // namespace qox::testing::win
