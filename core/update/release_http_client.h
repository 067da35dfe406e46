#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <memory>

#include "core/runtime/time.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace qox::core {

class Scheduler;

// The HTTP client of release downloads: an ordinary HTTPS client with the platform's default
// certificate trust (the file is trusted through its signed SHA-256, not through the server).
// It owns its network access manager, shared with nobody, so no other trust rides on its
// connections. Redirects are followed only when they stay on https. A transfer that gets no
// byte for the idle limit fails. Lives on the thread that made it.
class ReleaseHttpClient {
 public:
  static constexpr Duration kIdleLimit = std::chrono::seconds(60);
  static constexpr int kMaxRedirects = 10;

  // The platform's default trust (and, only in a build against the local service stack, the
  // stack's root).
  explicit ReleaseHttpClient(Scheduler& scheduler);
  // The given TLS configuration (a local stack or a test names its own root).
  ReleaseHttpClient(Scheduler& scheduler, QSslConfiguration tls, Duration idleLimit = kIdleLimit);
  ~ReleaseHttpClient();
  ReleaseHttpClient(const ReleaseHttpClient&) = delete;
  ReleaseHttpClient& operator=(const ReleaseHttpClient&) = delete;

  // Starts a GET without headers of its own. The reply belongs to the client; the caller
  // discards it (discardReply) when done. Null once the client was aborted.
  QNetworkReply* get(const QUrl& url);

  // Aborts every transfer still running; later gets give null.
  void abort();
  bool aborted() const { return _aborted; }

  Scheduler& scheduler() const { return _scheduler; }
  Duration idleLimit() const { return _idleLimit; }

 private:
  Scheduler& _scheduler;
  QSslConfiguration _tls;
  Duration _idleLimit;
  std::unique_ptr<QNetworkAccessManager> _manager;
  bool _aborted = false;
};

}  // namespace qox::core
