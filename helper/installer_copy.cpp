/*
 * Makes a bounded copy of an installer and checks an open file against a release entry, doing all
 * file work through installerFiles. The copy is written and closed by copyInstaller, then opened
 * by openLocked, and checkInstaller hashes what that handle reads. Copying and checking use the
 * same limit of size + 1 bytes, so an overlong file is noticed without being read to its end.
 */
#include "helper/installer_copy.h"

#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "common/sha256.h"

namespace qox::helper {

namespace {

constexpr std::size_t chunkSize = 1 << 16;

// size + 1 as a byte count (size is above 0 once the entry has been checked).
std::uint64_t limitFor(std::int64_t size) {
  // Widened before 1 is added, so even the largest size does not overflow.
  return size < 0 ? 1 : static_cast<std::uint64_t>(size) + 1;
}

UpdateError copyAtMost(NativeHandle source, NativeHandle destination, std::uint64_t limit) {
  std::vector<char> buffer(chunkSize);
  std::uint64_t copied = 0;
  while (copied < limit) {
    // The last piece is cut to what the limit leaves: with 65537 the reads ask for 65536 bytes and
    // then 1.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    std::size_t got = 0;
    if (UpdateError error = installerFiles::readSome(source, buffer.data(), want, got)) {
      return error;
    }
    // A read may give less than was asked for before the end; only 0 means the end.
    if (got == 0) break;
    if (UpdateError error = installerFiles::writeAll(destination, buffer.data(), got)) {
      return error;
    }
    copied += got;
  }
  return std::nullopt;
}

}  // namespace

UpdateError copyInstaller(NativeHandle source, const std::string& destination, std::int64_t size) {
  // createExclusive fails on an existing name, so an earlier copy has to go first.
  if (UpdateError error = installerFiles::removeFile(destination)) {
    return "update: remove the previous installer: " + *error;
  }
  OwnedHandle copy;
  if (UpdateError error = installerFiles::createExclusive(destination, copy)) {
    return "update: create installer copy: " + *error;
  }
  if (UpdateError error = copyAtMost(source, copy.get(), limitFor(size))) {
    // The handle is given up before the removal, as Windows does not delete a file held open
    // without sharing. The removal's own result is dropped so that the copy error is reported.
    copy.reset();
    installerFiles::removeFile(destination);
    return "update: copy installer: " + *error;
  }
  if (UpdateError error = installerFiles::closeFile(copy)) {
    return "update: copy installer: " + *error;
  }
  return std::nullopt;
}

UpdateError openLocked(const std::string& path, OwnedHandle& file) {
  if (UpdateError error = installerFiles::openForReading(path, file)) {
    return "update: open installer copy: " + *error;
  }
  return std::nullopt;
}

UpdateError checkInstaller(NativeHandle reader, const platformRelease& entry) {
  const std::uint64_t limit = limitFor(entry.Size);
  common::Sha256 hasher;
  std::vector<char> buffer(chunkSize);
  std::uint64_t total = 0;
  while (total < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - total));
    std::size_t got = 0;
    if (UpdateError error = installerFiles::readSome(reader, buffer.data(), want, got)) {
      return "update refused: read installer: " + *error;
    }
    if (got == 0) break;
    hasher.update(common::asBytes(std::string_view(buffer.data(), got)));
    total += got;
  }
  // For a size of 100, a longer file stops at total 101 and a shorter one at its own length; both
  // differ here.
  if (total != static_cast<std::uint64_t>(entry.Size)) {
    return std::string("update refused: installer size does not match the release");
  }
  const common::Sha256Digest digest = hasher.finish();
  // An exact text comparison, so the letter case of the hex digits counts.
  if (common::toHex(digest) != entry.SHA256) {
    return std::string("update refused: installer sha256 does not match the release");
  }
  return std::nullopt;
}

}  // namespace qox::helper
