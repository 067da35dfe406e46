/*
 * Gives the Windows tests what they need to run programs and to look at what those leave behind:
 * child processes, access rights, pipes and links. A ChildProcess owns one process handle: start
 * ends any earlier child and then builds a quoted command line, wait gives the handle up once the
 * child has exited, and kill ends the child first. The security readers fetch a descriptor or a
 * SID, turn it into UTF-8 text through narrow and free what the system allocated. A failed start
 * or lookup shows as false, an empty value or a negative code.
 */
#include "tests/windows/win_support.h"

#include "tests/support/under_wine.h"

#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace qox::testing::win {

// The full qualification reaches the function one namespace out; an unqualified call would find
// this function again and recurse without end.
bool underWine() { return ::qox::testing::underWine(); }

std::wstring wide(std::string_view text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered before it.
  if (text.empty()) return {};
  // The first call only measures and the second converts. As the length is passed explicitly, no
  // terminator is counted: the two UTF-8 bytes of "é" give n = 1.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Measures and converts as wide does, in the other direction: "é" gives n = 2. The last two
  // arguments must be null for CP_UTF8.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string contentOf(const std::filesystem::path& file) {
  // Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an
  // empty string, the same as an empty file.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path programFolder() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The returned count leaves out the terminator, so this cuts the buffer to the path itself.
  buffer.resize(n);
  return std::filesystem::path(buffer).parent_path();
}

// The process id keeps test programs that run at the same time apart. Two calls with the same text
// in one process give the same name.
std::string uniquePipe(std::string_view what) {
  return "\\\\.\\pipe\\qox-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

namespace {

// Adds one argument so that the usual Windows argument parsing gives it back unchanged. An empty
// argument has to be quoted as well, or it would vanish from the line.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only in front of a quote. There n of them become 2n + 1, the last
    // one escaping the quote: a\"b is written as "a\\\"b". Before any other character they stay as
    // they are.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

// The source is left with a null handle, so its destructor neither ends the child nor closes the
// handle a second time.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : _process(std::exchange(other._process, nullptr)), _pid(std::exchange(other._pid, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its handle is overwritten. Without the self-check,
    // assigning an object to itself would end its own child.
    kill();
    _process = std::exchange(other._process, nullptr);
    _pid = std::exchange(other._pid, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::filesystem::path& program,
                         const std::vector<std::wstring>& args,
                         const std::filesystem::path& workDir) {
  StartOptions options;
  options.workDir = workDir;
  return start(program, args, options);
}

namespace {

// Closes what it holds with the object.
struct Owned {
  HANDLE handle = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    // Both values mean that there is nothing to close: CreateFileW reports failure with
    // INVALID_HANDLE_VALUE, while an unused object holds null.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// A primary token for the unelevated half of this process's token: the token itself when it is
// not elevated, else its linked token; false when there is none.
bool unelevatedToken(Owned& primary) {
  Owned own;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own.handle)) {
    return false;
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(own.handle, TokenElevation, &elevation, sizeof elevation, &size)) {
    return false;
  }
  // Owns the linked token until the copy below has been made; source only borrows one of the two
  // handles.
  Owned linked;
  HANDLE source = own.handle;
  if (elevation.TokenIsElevated != 0) {
    TOKEN_LINKED_TOKEN link{};
    if (!GetTokenInformation(own.handle, TokenLinkedToken, &link, sizeof link, &size)) {
      return false;
    }
    linked.handle = link.LinkedToken;
    source = linked.handle;
  }
  // CreateProcessAsUserW needs a primary token, so a copy of that kind is made. It is closed
  // through the caller's object.
  return DuplicateTokenEx(source, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                          &primary.handle) != FALSE;
}

// This process's environment as a block for CreateProcessW (UTF-16, each entry ending in NUL,
// then one more), with PATH set to the system folders.
std::wstring environmentWithSystemPath() {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings != nullptr) {
    // The entries lie one after another, each with its NUL, and an empty one ends the list. Adding
    // the length plus one steps to the next.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // The comparison ignores case because Windows often spells the name "Path". Including the
      // equals sign keeps PATHEXT in the block.
      if (_wcsnicmp(entry, L"PATH=", 5) == 0) continue;
      block.append(entry);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring root(windows, length > 0 && length < MAX_PATH ? length : 0);
  // With the Windows folder C:\Windows this gives PATH=C:\Windows\system32;C:\Windows.
  block += L"PATH=" + root + L"\\system32;" + root;
  // The first NUL ends the PATH entry and the second ends the whole block.
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

bool ChildProcess::start(const std::filesystem::path& program,
                         const std::vector<std::wstring>& args, const StartOptions& options) {
  // An object holds one child at a time, so an earlier one is ended even if the new start then
  // fails.
  kill();
  std::wstring line;
  // The program's path goes first because a program expects its own name as argument 0.
  appendQuoted(line, program.wstring());
  for (const auto& arg : args) {
    line += L' ';
    appendQuoted(line, arg);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // TRUE makes the handles opened with these attributes inheritable; otherwise the child could not
  // use them.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  Owned input;
  Owned output;
  const bool redirected = !options.input.empty() || !options.output.empty();
  if (redirected) {
    // This flag makes all three standard handles count, so those that are not redirected are
    // filled with this process's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!options.input.empty()) {
      input.handle = CreateFileW(options.input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                                 OPEN_EXISTING, 0, nullptr);
      if (input.handle == INVALID_HANDLE_VALUE) return false;
      startup.hStdInput = input.handle;
    }
    if (!options.output.empty()) {
      output.handle = CreateFileW(options.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  &inherited, CREATE_ALWAYS, 0, nullptr);
      if (output.handle == INVALID_HANDLE_VALUE) return false;
      startup.hStdOutput = output.handle;
      // Errors go to the same handle as normal output, so both share one file position and do not
      // overwrite each other.
      startup.hStdError = output.handle;
    }
  }
  PROCESS_INFORMATION info{};
  const std::wstring dir = options.workDir.wstring();
  const wchar_t* folder = dir.empty() ? nullptr : dir.c_str();
  // Without redirection the child inherits no handles, so it cannot hold this process's files or
  // pipes open.
  const BOOL inherit = redirected ? TRUE : FALSE;
  std::wstring environment;
  DWORD flags = 0;
  if (options.systemPathOnly) {
    environment = environmentWithSystemPath();
    // Tells the system that the block is UTF-16; without the flag it would be read as ANSI text.
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  // Null hands the child this process's own environment. The string must live until the create
  // call returns.
  void* block = environment.empty() ? nullptr : environment.data();
  BOOL started = FALSE;
  if (options.unelevated) {
    Owned token;
    if (!unelevatedToken(token)) return false;
    started = CreateProcessAsUserW(token.handle, program.c_str(), line.data(), nullptr, nullptr,
                                   inherit, flags, block, folder, &startup, &info);
  } else {
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags, block,
                             folder, &startup, &info);
  }
  if (!started) return false;
  // The thread handle is not needed. The process handle is kept, because wait, kill and running
  // work through it.
  CloseHandle(info.hThread);
  _process = info.hProcess;
  _pid = info.dwProcessId;
  return true;
}

// Gives the exit code, or -1 when there is no child or the time runs out. After a timeout the
// child still runs and the handle is kept, so wait can be called again; after an exit the handle
// is closed and a further call gives -1.
long ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (_process == nullptr) return -1;
  if (WaitForSingleObject(_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(_process, &code);
  CloseHandle(_process);
  _process = nullptr;
  return static_cast<long>(code);
}

void ChildProcess::kill() {
  if (_process == nullptr) return;
  TerminateProcess(_process, 9);
  // TerminateProcess returns before the process has ended. Waiting, for at most five seconds, lets
  // its files and pipes be released before the test goes on.
  WaitForSingleObject(_process, 5000);
  CloseHandle(_process);
  _process = nullptr;
}

bool ChildProcess::running() const {
  // A timeout of 0 only asks for the state and does not block.
  return _process != nullptr && WaitForSingleObject(_process, 0) == WAIT_TIMEOUT;
}

// Gives -2 when the program cannot be started and -1 when the time runs out; in that case the
// destructor of child ends it on return.
long run(const std::filesystem::path& program, const std::vector<std::wstring>& args,
         std::chrono::milliseconds timeout) {
  ChildProcess child;
  if (!child.start(program, args)) return -2;
  return child.wait(timeout);
}

// The handle needs READ_CONTROL to read the owner, group or DACL. The descriptor and the text are
// separate allocations of the system, and each is freed with LocalFree.
std::string securityText(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, type, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::string out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text,
                                                           nullptr)) {
    out = narrow(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

std::ostream& operator<<(std::ostream& out, const AccessEntry& entry) {
  // std::hex stays set on a stream, so std::dec is put back before the caller prints further
  // numbers.
  return out << "{type " << entry.type << ", flags " << entry.flags << ", mask 0x" << std::hex
             << entry.mask << std::dec << ", " << entry.sid << "}";
}

std::vector<AccessEntry> accessEntries(HANDLE object, SE_OBJECT_TYPE type) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  std::vector<AccessEntry> entries;
  // dacl points into descriptor, which is therefore freed only after the loop. A failed call, a
  // null DACL and an empty one all give an empty list, though a null DACL grants everyone access
  // and an empty one nobody.
  if (GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return entries;
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    AccessEntry entry;
    entry.type = header->AceType;
    entry.flags = header->AceFlags;
    // Allowed and denied entries have the same layout, so one cast serves both. For other types
    // only the type and flags are filled in.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      wchar_t* text = nullptr;
      // The SID is stored inside the entry itself, and SidStart is its first four bytes.
      if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
        entry.sid = narrow(text);
        LocalFree(text);
      }
    }
    entries.push_back(entry);
  }
  LocalFree(descriptor);
  return entries;
}

bool fullAccess(ACCESS_MASK mask) {
  // FILE_ALL_ACCESS is several bits, so all of them must be present: read and execute, 0x1200A9,
  // shares some of them and still gives false. GENERIC_ALL is one bit that an entry can carry
  // unmapped.
  return (mask & GENERIC_ALL) != 0 || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
}

bool daclProtected(HANDLE object, SE_OBJECT_TYPE type) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                           (control & SE_DACL_PROTECTED) != 0;
  LocalFree(descriptor);
  return isProtected;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // A TOKEN_USER and its SID fit in 256 bytes, as a SID has at most 68. The structure points to
  // the SID within the same buffer, so the text is made while the buffer lives.
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  std::string out;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = narrow(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// For example, WinBuiltinAdministratorsSid gives "S-1-5-32-544". A failure gives an empty string.
std::string wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> buffer(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!CreateWellKnownSid(type, nullptr, buffer.data(), &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(buffer.data(), &text)) return {};
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// The backup flag is needed to open a folder, and the reparse flag opens a link itself instead of
// its target. The caller closes the handle and has to check for INVALID_HANDLE_VALUE.
HANDLE openForSecurity(const std::filesystem::path& path) {
  return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string requestAndReplies(HANDLE pipe, const std::string& bytes) {
  std::size_t expected = 0;
  // One reply line is expected for each newline sent, so "a\nb\n" waits for two.
  for (const char c : bytes) expected += c == '\n' ? 1 : 0;
  DWORD written = 0;
  WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  std::string replies;
  std::size_t lines = 0;
  char buffer[4096];
  DWORD got = 0;
  // Newlines are counted, not reads, since one read may bring several replies or part of one. A
  // failed read, as when the other end closes, stops the loop and gives what has arrived.
  while (lines < expected && ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) lines += buffer[i] == '\n' ? 1 : 0;
    replies.append(buffer, got);
  }
  return replies;
}

bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE handle =
      CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A junction stores its target in the NT form with this prefix, so the target must be an
  // absolute path.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // Eight bytes of header, eight for the four name fields, then both names with their terminators
  // at two bytes a character. For C:\t the names have 8 and 4 characters, so the buffer has 16 +
  // 28 = 44 bytes, the data length is 36 and the print name starts at offset 18.
  std::vector<unsigned char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * 2);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<unsigned char>(value & 0xff);
    buffer[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);             // data length
  put16(8, 0);                             // substitute name offset
  put16(10, substitute.size() * 2);        // substitute name length
  put16(12, (substitute.size() + 1) * 2);  // print name offset
  put16(14, print.size() * 2);             // print name length
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(),
              (print.size() + 1) * 2);
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  // The handle was opened without sharing, so it must be closed before the folder can be removed
  // after a failure or used by the caller.
  CloseHandle(handle);
  if (!made) RemoveDirectoryW(link.c_str());
  return made != FALSE;
}

// Creating a link is not proof enough: it must also open both through to its target and as itself.
// The probe removes its two files again.
bool symbolicLinksWork(const std::filesystem::path& scratch) {
  const auto target = scratch / "link-probe-target";
  const auto link = scratch / "link-probe";
  CloseHandle(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  bool works = false;
  // The flag lets a user without the link privilege create one when developer mode is on.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    const HANDLE followed = CreateFileW(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    const HANDLE itself = CreateFileW(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    works = followed != INVALID_HANDLE_VALUE && itself != INVALID_HANDLE_VALUE;
    if (followed != INVALID_HANDLE_VALUE) CloseHandle(followed);
    if (itself != INVALID_HANDLE_VALUE) CloseHandle(itself);
    // Deletes the link and not its target, which is removed separately below.
    DeleteFileW(link.c_str());
  }
  DeleteFileW(target.c_str());
  return works;
}

}  // namespace qox::testing::win
