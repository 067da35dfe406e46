/*
 * Packs files behind a program's own bytes and later unpacks them from that same file into an
 * installation folder. The writer appends contents, a JSON table and a fixed-size trailer; the
 * reader works backwards from the trailer at the file's end, checks the table and hands it to the
 * functions that look for running programs and lay the files down. Callers wait for those programs
 * before installing, because installPackage itself does not look for them. Output is built in a
 * temporary file beside its target and renamed over it, so a failure part way leaves the old
 * target whole. Errors surface as std::runtime_error.
 */
#include "tests/standins/installer/installer_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qox::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kTrailerMagic = "QOXPACK1";
// 8 bytes of magic, then two 8-byte numbers: the table's offset at byte 8 and its size at byte 16.
constexpr std::size_t kTrailerSize = 24;
// A table far larger than a few files' names would be a broken package.
constexpr std::uint64_t kMaxTableSize = 1 << 20;

[[noreturn]] void packageFailure(const std::string& what) { throw std::runtime_error(what); }

std::string systemText() { return std::strerror(errno); }

// A descriptor closed on every way out.
class PackageFd {
 public:
  explicit PackageFd(int fd) : _fd(fd) {}
  ~PackageFd() {
    if (_fd >= 0) ::close(_fd);
  }
  PackageFd(const PackageFd&) = delete;
  PackageFd& operator=(const PackageFd&) = delete;
  int get() const { return _fd; }
  // Closes now; false when the close reports a failure.
  bool close() {
    const int fd = _fd;
    // Forgetting the descriptor before closing it keeps the destructor from closing the same
    // number a second time, whether or not this close succeeds.
    _fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int _fd;
};

// A write may take fewer bytes than asked, so the loop advances by what was taken until nothing is
// left. A write that takes nothing counts as a failure, which keeps the loop from spinning.
void writeAll(int fd, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) packageFailure("cannot write " + what + ": " + systemText());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Copies size bytes from `from` at offset (or from where it stands when offset is negative)
// to `to`; the number of bytes copied.
std::uint64_t copyBytes(int from, int to, std::int64_t offset, std::uint64_t size,
                        const std::string& what) {
  char buffer[1 << 16];
  std::uint64_t done = 0;
  while (done < size) {
    // Capping the read at what remains stops a copy at the end of its range; without it, the last
    // read would run on into the next packed file.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - done));
    const ssize_t n = offset < 0
                          ? ::read(from, buffer, want)
                          : ::pread(from, buffer, want,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) packageFailure("cannot read " + what + ": " + systemText());
    // The end of the input is no error here. The packer relies on this, passing UINT64_MAX to copy
    // a whole file and learn its size, while installPackage compares the count with the size it
    // expected.
    if (n == 0) break;
    writeAll(to, buffer, static_cast<std::size_t>(n), what);
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

// Stores the lowest byte first whatever the host's byte order: 1350 (0x546) becomes 46 05 and six
// zero bytes. getNumber reads from the highest byte down to undo it.
void putNumber(char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t getNumber(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Unlike copyBytes, reaching the end of the file early is a failure here, since a partly filled
// trailer or table is of no use.
bool readExactly(int fd, void* out, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the folder and its missing parents, 0755.
void makeFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) packageFailure("cannot make " + folder.string() + ": " + error.message());
}

}  // namespace

bool isPackageName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    // When no slash is left, find gives npos and min turns it into the name's length, so the last
    // part is checked like the others. For "data/libapp.so" the parts are 0 to 4 and 5 to 14;
    // start then becomes 15, past the length of 14, and the loop ends. "a//b" is refused for its
    // empty middle part.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

void writeInstallerPackage(const fs::path& output, const fs::path& installer, const fs::path& into,
                           const std::vector<PackageSource>& files) {
  if (!into.is_absolute())
    packageFailure("the installation folder must be absolute: " + into.string());
  // The names are checked before anything is opened, so a bad list leaves the disk untouched.
  std::set<std::string> names;
  for (const PackageSource& file : files) {
    if (!isPackageName(file.name))
      packageFailure("not a name inside the installation: " + file.name);
    if (!names.insert(file.name).second) packageFailure("packed twice: " + file.name);
  }
  const fs::path part = output.string() + ".part";
  ::unlink(part.c_str());
  // O_EXCL insists on a new file, which is why a leftover from an earlier run is unlinked first.
  PackageFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (out.get() < 0) packageFailure("cannot create " + part.string() + ": " + systemText());

  // Tracks where the next file's bytes will start. With a program of 1000 bytes and files of 300
  // and 50, the files are recorded at 1000 and 1300, and the final value, 1350, is where the table
  // starts.
  std::uint64_t offset = 0;
  {
    PackageFd program(::open(installer.c_str(), O_RDONLY | O_CLOEXEC));
    if (program.get() < 0)
      packageFailure("cannot read " + installer.string() + ": " + systemText());
    offset = copyBytes(program.get(), out.get(), -1, UINT64_MAX, installer.string());
  }
  Json table = {{"into", into.lexically_normal().string()}, {"files", Json::array()}};
  for (const PackageSource& file : files) {
    PackageFd source(::open(file.source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      packageFailure("cannot read " + file.source.string() + ": " + systemText());
    }
    const std::uint64_t size =
        copyBytes(source.get(), out.get(), -1, UINT64_MAX, file.source.string());
    // The mask keeps the permission bits and drops the file type and the set-id bits. The size is
    // the count of bytes copied, so it matches what the package holds.
    table["files"].push_back(
        {{"name", file.name}, {"mode", info.st_mode & 0777}, {"offset", offset}, {"size", size}});
    offset += size;
  }
  const std::string text = table.dump();
  writeAll(out.get(), text.data(), text.size(), part.string());
  char trailer[kTrailerSize];
  std::memcpy(trailer, kTrailerMagic.data(), kTrailerMagic.size());
  putNumber(trailer + 8, offset);
  putNumber(trailer + 16, text.size());
  writeAll(out.get(), trailer, sizeof trailer, part.string());
  // The mode given to open is narrowed by the umask, so it is set again here. The close is checked
  // because a write error may be reported only then, and it must be known before the rename.
  if (::fchmod(out.get(), 0755) != 0 || !out.close()) {
    packageFailure("cannot write " + part.string() + ": " + systemText());
  }
  std::error_code error;
  fs::rename(part, output, error);
  if (error) packageFailure("cannot write " + output.string() + ": " + error.message());
}

PackageTable readPackageTable(const fs::path& package) {
  PackageFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
    packageFailure("cannot read " + package.string() + ": " + systemText());
  }
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  unsigned char trailer[kTrailerSize];
  // A file too short for a trailer, or without the magic at its end, is a plain program and gives
  // an empty table instead of an error. The length test comes first so that the subtraction cannot
  // wrap below zero.
  if (fileSize < kTrailerSize ||
      !readExactly(in.get(), trailer, kTrailerSize, static_cast<off_t>(fileSize - kTrailerSize)) ||
      std::memcmp(trailer, kTrailerMagic.data(), kTrailerMagic.size()) != 0) {
    return {};
  }
  const std::uint64_t tableOffset = getNumber(trailer + 8);
  const std::uint64_t tableSize = getNumber(trailer + 16);
  // The table must end exactly where the trailer begins: offset 1350 and size 120 need a file of
  // 1494 bytes. Both numbers are bounded before they are added, so a huge value cannot overflow
  // the sum and pass.
  if (tableSize > kMaxTableSize || tableOffset > fileSize - kTrailerSize ||
      tableOffset + tableSize != fileSize - kTrailerSize) {
    packageFailure(package.string() + ": the package's table does not fit the file");
  }
  std::string text(static_cast<std::size_t>(tableSize), '\0');
  if (!readExactly(in.get(), text.data(), text.size(), static_cast<off_t>(tableOffset))) {
    packageFailure("cannot read " + package.string() + ": " + systemText());
  }
  // With exceptions off, malformed text yields a discarded value, which the is_object test below
  // turns into the same kind of error as a wrong shape.
  const Json table = Json::parse(text, nullptr, false);
  // Never returns; the declared result type only lets callers write "return broken(...)".
  const auto broken = [&](const std::string& why) -> PackageTable {
    packageFailure(package.string() + ": the package's table " + why);
  };
  // Each contains test must precede its lookup, because operator[] on a const object requires the
  // key to exist.
  if (!table.is_object() || !table.contains("into") || !table["into"].is_string() ||
      !table.contains("files") || !table["files"].is_array()) {
    return broken("is not an object with \"into\" and \"files\"");
  }
  PackageTable result;
  result.into = table["into"].get<std::string>();
  if (!result.into.is_absolute()) return broken("names a folder that is not absolute");
  std::set<std::string> names;
  for (const Json& entry : table["files"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
      return broken("holds an entry without a name");
    }
    PackedFile file;
    file.name = entry["name"].get<std::string>();
    if (!isPackageName(file.name) || !names.insert(file.name).second) {
      return broken("holds the name \"" + file.name +
                    "\", which is not one file inside the folder");
    }
    for (const char* member : {"mode", "offset", "size"}) {
      // Negative numbers and fractions are refused too, so the conversions below start from whole,
      // non-negative values.
      if (!entry.contains(member) || !entry[member].is_number_unsigned()) {
        return broken("gives " + file.name + " no " + member);
      }
    }
    file.mode = entry["mode"].get<std::uint32_t>() & 0777;
    file.offset = entry["offset"].get<std::uint64_t>();
    file.size = entry["size"].get<std::uint64_t>();
    // Subtracting avoids the overflow that offset + size could have. With the table at 1350, a
    // file at 1300 may have 50 bytes but not 51.
    if (file.offset > tableOffset || file.size > tableOffset - file.offset) {
      return broken("places " + file.name + " outside the package's files");
    }
    result.files.push_back(std::move(file));
  }
  return result;
}

std::vector<int> processesRunning(const PackageTable& table) {
  std::set<std::string> programs;
  for (const PackedFile& file : table.files) {
    // The paths are compared as text with what /proc/PID/exe points to, so they are normalized to
    // drop differences in spelling.
    programs.insert((table.into / file.name).lexically_normal().string());
  }
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::error_code unreadable;
    const fs::path program = fs::read_symlink(entry.path() / "exe", unreadable);
    // A link that cannot be read, as when the process has just ended, leaves that process out.
    if (!unreadable && programs.count(program.string()) != 0) found.push_back(pid);
  }
  return found;
}

bool awaitProgramsEnded(const PackageTable& table, std::chrono::milliseconds limit,
                        std::ostream& log) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::set<int> announced;
  while (true) {
    // The scan comes before the deadline test, so even a limit of zero looks once. The steady
    // clock keeps changes to the system time from altering the wait.
    const std::vector<int> running = processesRunning(table);
    if (running.empty()) return true;
    for (int pid : running) {
      if (announced.insert(pid).second)
        log << "waiting for the running program (pid " << pid << ")\n";
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(50'000);
  }
}

std::vector<std::string> installPackage(const fs::path& package) {
  const PackageTable table = readPackageTable(package);
  PackageFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) packageFailure("cannot read " + package.string() + ": " + systemText());
  std::vector<std::string> installed;
  for (const PackedFile& file : table.files) {
    const fs::path target = table.into / file.name;
    makeFolders(target.parent_path());
    // The temporary file sits in the target's own folder, since rename cannot cross file systems:
    // "data/libapp.so" is written as "data/.libapp.so.qox-install".
    const fs::path part =
        target.parent_path() / ("." + target.filename().string() + ".qox-install");
    ::unlink(part.c_str());
    PackageFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) packageFailure("cannot create " + part.string() + ": " + systemText());
    try {
      const std::uint64_t copied = copyBytes(
          in.get(), out.get(), static_cast<std::int64_t>(file.offset), file.size, part.string());
      if (copied != file.size)
        packageFailure(package.string() + ": " + file.name + " is cut short");
      // The file is created with mode 0600 and gets its packed mode only once its content is
      // complete. The fsync comes before the rename so that the target's name is not given to data
      // still waiting to reach the disk.
      if (::fchmod(out.get(), file.mode) != 0 || ::fsync(out.get()) != 0 || !out.close()) {
        packageFailure("cannot write " + part.string() + ": " + systemText());
      }
      // Renaming swaps the directory entry and leaves the old file's content alone, so a program
      // still running from it keeps its own copy.
      if (::rename(part.c_str(), target.c_str()) != 0) {
        packageFailure("cannot replace " + target.string() + ": " + systemText());
      }
    } catch (...) {
      ::unlink(part.c_str());
      // The temporary file is removed and the error passed on; files renamed in earlier rounds
      // stay in place.
      throw;
    }
    installed.push_back(file.name);
  }
  return installed;
}

}  // namespace qox::testing
