#pragma once

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/update/platform_release.h"

namespace qox::core {

class ReleaseHttpClient;
class Scheduler;

// Called after each chunk written: bytes received so far, and the release's size.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// Fetches the release's installer into the folder and proves it against the release's size and
// SHA-256. A file from an earlier run that still matches is returned without any request;
// every other entry of the folder is deleted first (links as themselves). The addresses are
// tried in order; the bytes go through "<target>.part", hashed as they stream, and the partial
// file is renamed to the target only once verified. Uses the given client, or one of its own
// that it closes at the end. Fails with ReleaseDownloadException when no address served the
// file (final when any address served a wrong one), or with the file system's error when the
// folder cannot be checked or cleared. An aborted client ends it with a non-final failure.
QCoro::Task<std::filesystem::path> downloadRelease(Scheduler& scheduler, PlatformRelease release,
                                                   std::filesystem::path folder,
                                                   ReleaseHttpClient* client,
                                                   DownloadProgress onProgress);

// Whether the file exists as a regular file of the release's size whose SHA-256 is the
// release's. Reads and hashes on a worker thread; an unreadable file does not match.
QCoro::Task<bool> releaseFileMatches(std::filesystem::path file, PlatformRelease release);

// The installer's file name: the last path segment of the release's first address (split
// before percent-decoding), with every character outside A-Z, a-z, 0-9, ".", "_" and "-"
// removed; "QOX-update" when that leaves nothing or a name beginning with ".".
std::string _fileName(const PlatformRelease& release);

// Deletes every entry of the folder whose path is not `keep`.
void _removeOthers(const std::filesystem::path& folder, const std::filesystem::path& keep);

// One address: a GET whose 200 body streams into the partial file under the size cap and the
// client's idle limit. Throws on any failure; the partial file is closed by then.
QCoro::Task<> _fetch(ReleaseHttpClient& client, QUrl url, std::filesystem::path partFile,
                     PlatformRelease release, DownloadProgress onProgress);

}  // namespace qox::core
