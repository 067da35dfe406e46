// The diagnostics stand-in refuses what the real endpoint refuses, and its program serves a
// local stack.
#include "tests/standins/diag-service/diag_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/diagnostics/gzip.h"
#include "tests/app/report/diag_client_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

namespace qox::app {
namespace {

using namespace testing;

// The status stays 0 when no HTTP answer came, since an unset attribute converts to 0, so a failed
// connection cannot match an expected code.
struct Answer {
  int status = 0;
  QByteArray body;
};

TEST_F(DiagClientTest, TheStandInRefusesWhatTheEndpointRefuses) {
  const auto http = core::httpClientTrustingOnly(QList<QSslCertificate>{root.certificate()});
  const auto ask = [&](const QByteArray& method, const QString& pathAndQuery,
                       const core::HttpHeaders& headers, const QByteArray& data) {
    QNetworkRequest request(service.base().resolved(QUrl(pathAndQuery)));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = http->manager().sendCustomRequest(request, method, data);
    // The reply progresses only while the event loop runs. EXPECT is used because ASSERT cannot
    // appear in a lambda that returns a value.
    EXPECT_TRUE(qox::testing::runUntil([&] { return reply->isFinished(); }));
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    reply->deleteLater();
    return answer;
  };
  const core::HttpHeaders good = {{"Content-Type", "application/json"},
                                  {"Content-Encoding", "gzip"},
                                  {"Accept", "application/json"},
                                  {"User-Agent", "QOX/1.0 (+qox-app)"}};
  const auto without = [&](const QByteArray& name) {
    core::HttpHeaders headers;
    for (const auto& header : good) {
      if (header.first != name) headers.append(header);
    }
    return headers;
  };
  const QString path = "/app/diag/" + kKey;
  const QString status = path + "/status?requestId=" + kRequestId;
  // The POST rows spoil one part each of the good headers, path and body, so the expected error
  // points to that part. The oversized body is kInflatedLimit + 1 spaces, one byte too many once
  // inflated.
  const struct {
    const char* name;
    QByteArray method;
    QString path;
    core::HttpHeaders headers;
    QByteArray body;
    int status;
    const char* error;
  } cases[] = {
      {"no Content-Encoding", "POST", path, without("Content-Encoding"), body, 400, "bad_headers"},
      {"another User-Agent", "POST", path,
       without("User-Agent") + core::HttpHeaders{{"User-Agent", "curl/8"}}, body, 400,
       "bad_headers"},
      {"a device id without the system", "POST", path,
       good + core::HttpHeaders{{"X-HWID", "device-7"}}, body, 400, "bad_headers"},
      {"a key of upper-case digits", "POST", path,
       good + core::HttpHeaders{{"Idempotency-Key", kRequestId.toUpper().toLatin1()}}, body, 400,
       "bad_idempotency_key"},
      {"a body that is no gzip", "POST", path, good, "{\"schema\":1}", 400, "not_gzip"},
      {"schema 2", "POST", path, good, core::gzipCompress(R"({"schema":2})"), 400, "not_a_report"},
      {"schema not first", "POST", path, good, core::gzipCompress(R"({"app":{},"schema":1})"), 400,
       "not_a_report"},
      {"more than 1 MiB inflated", "POST", path, good,
       core::gzipCompress(QByteArray(DiagService::kInflatedLimit + 1, ' ')), 413, "too_large"},
      {"an unknown key", "POST", "/app/diag/Key_unknown0", good, body, 404, "unknown_key"},
      {"the status of an unknown key",
       "GET",
       "/app/diag/Key_unknown0/status?requestId=" + kRequestId,
       {},
       {},
       404,
       "unknown_key"},
      {"a status without a request id", "GET", path + "/status", {}, {}, 400, "bad_request_id"},
      {"a status of no report", "GET", status, {}, {}, 200, ""},
      {"a GET of the report URL", "GET", path, {}, {}, 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = ask(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    // A row without an error name is an answer and not a refusal: asking after a report that was
    // not stored gives 200. The other rows compare the whole body, so an added field would fail.
    if (*c.error != '\0') {
      EXPECT_EQ(answer.body, QByteArray(R"({"error":")") + c.error + "\"}");
    } else {
      EXPECT_EQ(answer.body, R"({"status":"not_found"})");
    }
  }
  EXPECT_TRUE(service.reports().isEmpty());
}

TEST(DiagServiceProgram, ServesTheEndpointWithARootItWritesOut) {
  // Declared before program and so destroyed after it: when an ASSERT returns early, the QProcess
  // destructor ends the child before the folder is removed.
  qox::testing::TempDir folder;
  const QString rootFile = QString::fromStdString((folder.path() / "root.pem").string());
  QProcess program;
  program.setProgram(QString::fromUtf8(::qox::testing::inBuild(QOX_DIAG_SERVICE_PROGRAM)));
  program.setArguments({"--root-out", rootFile, "--key", kKey});
  program.start();
  std::string output;
  // The pattern needs the line break, or a partly read line could yield only the first digits of
  // the port.
  const std::regex listening("diag-service: listening 127\\.0\\.0\\.1:([0-9]+)\n");
  std::smatch match;
  // Each read takes bytes out of the pipe, so they are gathered in output. match points into that
  // string, which is why the port is copied out before output grows again.
  ASSERT_TRUE(qox::testing::runUntil([&] {
    output += program.readAllStandardOutput().toStdString();
    return std::regex_search(output, match, listening);
  })) << output;
  const QString base = "https://127.0.0.1:" + QString::fromStdString(match[1].str()) + "/app/";

  FakeScheduler scheduler;
  // The root file is read only after the ready line, so the program has to write it before it
  // announces itself; otherwise the client would have no root to trust.
  DiagClient client(scheduler, {QUrl(base)}, std::nullopt,
                    core::httpClientTrustingOnly(QSslCertificate::fromPath(rootFile)));
  const DiagResult result =
      runTask(client.send(QUrl(base + kKey), core::encodeDiagReport(core::testing::fullReport())),
              &scheduler);
  ASSERT_TRUE(std::holds_alternative<DiagSent>(result));
  const QString id = std::get<DiagSent>(result).id;
  // The log line travels through a pipe apart from the HTTPS answer and may arrive later, so it is
  // polled for.
  EXPECT_TRUE(qox::testing::runUntil([&] {
    output += program.readAllStandardOutput().toStdString();
    return output.find("diag-service: stored " + id.toStdString() + " " + kKey.toStdString() +
                       "\n") != std::string::npos;
  })) << output;
  // The body is no gzip either, so the expected 404 also requires the key to be judged before the
  // body.
  EXPECT_EQ(runTask(client.send(QUrl(base + "Key_other123"), "x"), &scheduler),
            refused(DiagRefusal::unknownKey, 404));

#if defined(_WIN32)
  // A console program gets no close message on Windows: the service is ended outright there.
  program.kill();
  ASSERT_TRUE(program.waitForFinished(10000));
#else
  // Sends SIGTERM. NormalExit with code 0 requires the program to handle the signal and leave by
  // itself; a process killed by the signal would report CrashExit.
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
#endif
}

}  // namespace
}  // namespace qox::app
