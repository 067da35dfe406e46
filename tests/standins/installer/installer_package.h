#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The installer stand-in can carry a build of QOX: its own program bytes come first, then the
// bytes of each file, then a table of them (JSON) and a trailer that finds the table. Run by
// the helper, a stand-in that carries files first waits for the programs of the installation
// that still run to end (as /CLOSEAPPLICATIONS has a real installer close them: the app ends
// right after it has handed the update over), then lays the files over the installation they
// were packed for, each beside its target and then renamed over it, as a real installer
// replaces the installed program. A stand-in without a table installs nothing.
//
//   [program][file 1]...[file n][table][trailer: "QOXPACK1", table offset, table size]
//
// The trailer's two numbers are 64-bit little-endian. The table:
//   {"into": "/absolute/folder", "files": [{"name": "data/libapp.so", "mode": 493,
//                                           "offset": 123, "size": 456}, ...]}
namespace qox::testing {

// One file to pack: its path inside the installation and where its bytes are now.
struct PackageSource {
  std::string name;
  std::filesystem::path source;
};

struct PackedFile {
  std::string name;
  std::uint32_t mode = 0644;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct PackageTable {
  std::filesystem::path into;
  std::vector<PackedFile> files;
};

// Whether a name may be packed: relative, "/"-separated, no empty, "." or ".." part, no NUL.
bool isPackageName(const std::string& name);

// Writes the stand-in program followed by the files and their table to output (replaced when
// present, mode 0755). Throws std::runtime_error with the reason: a file that cannot be read, a
// name isPackageName refuses or that is given twice, a folder that is not absolute.
void writeInstallerPackage(const std::filesystem::path& output,
                           const std::filesystem::path& installer,
                           const std::filesystem::path& into,
                           const std::vector<PackageSource>& files);

// The table of the package at path; an empty list of files when it carries none. Throws
// std::runtime_error for a trailer or table that does not fit the file or breaks the rules.
PackageTable readPackageTable(const std::filesystem::path& package);

// The processes (other than this one) whose program is one of the table's files.
std::vector<int> processesRunning(const PackageTable& table);

// Waits until none of the table's programs runs, for at most `limit`; writes a line to the log
// for each process it waits for. Whether none runs any more.
bool awaitProgramsEnded(const PackageTable& table, std::chrono::milliseconds limit,
                        std::ostream& log);

// Lays the package's files into its folder, one after the other, each written beside its
// target and renamed over it (missing folders are made). Returns the names installed. Throws
// std::runtime_error naming the file that failed; the files before it stay installed.
std::vector<std::string> installPackage(const std::filesystem::path& package);

}  // namespace qox::testing
