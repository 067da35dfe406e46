/*
 * Feeds TransportError::isHttpAnswer pairs of HTTP status and Qt network error and compares its
 * verdict with a table. An error status such as 404 or 503 still counts as an answer. A missing
 * status, or a 200 followed by a connection failure, does not.
 */
#include "core/network/transport_error.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace qox::core {
namespace {

using E = QNetworkReply::NetworkError;

TEST(TransportErrorTest, AReplyWithAStatusIsAnAnswerUnlessTheConnectionBroke) {
  struct Case {
    const char* name;
    // An empty QVariant means no status line was read; it must not count as an answer even beside
    // NoError.
    QVariant status;
    E error;
    bool answer;
  };
  // The status alone cannot decide: 200 is an answer with NoError but none with TimeoutError.
  for (const Case& c : std::vector<Case>{
           {"200", 200, E::NoError, true},
           {"400 as Qt reports it", 400, E::ProtocolInvalidOperationError, true},
           {"401", 401, E::AuthenticationRequiredError, true},
           {"404", 404, E::ContentNotFoundError, true},
           {"407 sent by the server", 407, E::ProxyAuthenticationRequiredError, true},
           {"409", 409, E::ContentConflictError, true},
           {"500", 500, E::InternalServerError, true},
           {"503", 503, E::ServiceUnavailableError, true},
           {"no status", QVariant(), E::NoError, false},
           {"refused", QVariant(), E::ConnectionRefusedError, false},
           {"cut mid-body after the head", 200, E::RemoteHostClosedError, false},
           {"timed out after the head", 200, E::TimeoutError, false},
           {"cancelled after the head", 200, E::OperationCanceledError, false},
           {"protocol failure after the head", 200, E::ProtocolFailure, false},
           {"TLS failure", QVariant(), E::SslHandshakeFailedError, false},
       }) {
    EXPECT_EQ(TransportError::isHttpAnswer(c.status, c.error), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace qox::core
