#pragma once

#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "core/probe/control_api_client.h"
#include "core/probe/exits_inspection.h"
#include "core/runtime/time.h"

namespace qox::core {

class Scheduler;

// Reads sing-box's local control API to tell which exits answer: whether the exits behind a
// tag answer at all (`inspect`), which leaf a group uses now (`currentLeaf`), whether a
// selector currently routes through a tag (`carrying`), what the selector offering "auto" uses
// (`selectedBeside`), and helps the automatic group settle after a connect (`settle`). It only
// reads and runs delay tests, never changes a selection, and never throws: every failure of
// the control API, of decoding or of a time-out is folded into the result.
class ClashExitsProbe {
 public:
  // Delay tests of one inspection in flight at once.
  static constexpr std::size_t kMaxDelayTests = 8;

  ClashExitsProbe(Scheduler& scheduler, ControlApiPort port, std::string secret, Duration timeout,
                  bool routedFirst);

  QCoro::Task<ExitsInspection> inspect(std::string tag);
  QCoro::Task<> settle();
  QCoro::Task<std::optional<std::string>> currentLeaf(std::string tag);
  QCoro::Task<std::optional<std::string>> carrying(std::string tag);
  QCoro::Task<std::optional<std::string>> selectedBeside();

 private:
  using Json = nlohmann::ordered_json;
  // A delay-test result: answered, did not answer, or cannot tell.
  using Answer = std::optional<bool>;
  struct Got {
    int status = 0;
    Json json;  // null unless the status is 200
  };
  struct Workers;

  QCoro::Task<Got> _get(QString path, QUrlQuery query = {});
  QCoro::Task<Answer> _answers(std::string tag, std::function<bool()> stop = {});
  QCoro::Task<std::vector<Answer>> _eachLeaf(std::vector<std::string> leaves);
  QCoro::Task<std::vector<Answer>> _routedThenRest(std::string routed,
                                                   std::vector<std::string> leaves);
  QCoro::Task<> _worker(std::shared_ptr<Workers> shared);
  QUrlQuery delayQuery(const QString& url) const;

  Scheduler& _scheduler;
  Duration _timeout;
  bool _routedFirst;
  ControlApiClient _client;
};

}  // namespace qox::core
