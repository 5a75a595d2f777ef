#pragma once

#include "logging/ui_language.h"
#include "zavrinctl/rate_history.h"

#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>

namespace zavrin::ctl {

// The program's language as its status answer names it ("language"); from a program whose answer
// does not, German when an operation's status word is the German one of its state (and not also
// the English one), else English.
UiLanguage languageOfStatus(const QJsonObject& status);

// The figures the status page shows, as the JSON it fetches:
//   {"language": "en" | "de", "threads", "sessions",
//    "operations": [{the status answer's figures of the operation (numbers, texts, "refusals"),
//                    "liveSessions": [{"connector", "remote", "startedMs", "lastByteMs",
//                                      "bytesFromConnector", "bytesFromRemote"}],
//                    "moreSessions": the live sessions left out beyond the first 100}],
//    "history": [[unixMs, fromConnectors, fromRemote], ...] (oldest first)}
// Only the named fields are passed on. `sessions` is the sessions answer, nothing when the
// program did not give one (the operations then show none).
QByteArray statusPageData(const QJsonObject& status, const std::optional<QJsonObject>& sessions,
                          const std::vector<RateSample>& history);

// The sum of the operations' rates in a status answer.
RateSample summedRates(const QJsonObject& status, int64_t unixMs);

} // namespace zavrin::ctl
