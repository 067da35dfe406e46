#pragma once
// The problem reports' container entries: the client, the collector, the stored attempt and its
// queue, and the report screen's state.

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/container/self_disposing_entry.h"

namespace qox::app {

class AppContainer;
class DiagClient;
class DiagReportCollector;
class DiagReportNotifier;
class NativeReportQueue;
class NativeReportStore;

// The engine core's version text from its control API, or none. Never throws.
using CoreVersionProbe = std::function<QCoro::Task<std::optional<std::string>>()>;

// The diagnostics client; the one carrying the device identity when the overrides give it.
DiagClient& diagClientProvider(AppContainer& c);
QString appVersionProvider(AppContainer& c);
const CoreVersionProbe& coreVersionProvider(AppContainer& c);
DiagReportCollector& diagReportCollectorProvider(AppContainer& c);
// The stored report attempt, and the queue its operations run through.
NativeReportStore& nativeReportStoreProvider(AppContainer& c);
NativeReportQueue& nativeReportQueueProvider(AppContainer& c);
// The report screen's state: made for the first hold, disposed of when the last hold ends (in
// account mode it holds itself while an attempt waits to be sent).
Lease<DiagReportNotifier> diagReportProvider(AppContainer& c);

}  // namespace qox::app
