/*
 * Turns the program's status and sessions answers, together with a rate history, into the compact
 * JSON that the status page draws. Sessions are first grouped by operation number; each operation
 * is then cut down to a fixed list of fields and given its own group, so the join rests on
 * "number" alone. The language is taken from the status answer or worked out from its status
 * words. No call leaves state behind for the next, so the functions can be called in any order.
 */
#include "zavrinctl/status_page_data.h"

#include "control/control_texts.h"
#include "control/json_text.h"

#include <map>

#include <QJsonArray>
#include <QJsonDocument>

namespace zavrin::ctl {

namespace {

using control::json::key;

// A page lists this many sessions of one operation and counts the rest.
constexpr int maxSessionsShown = 100;

constexpr const char* operationFields[] = {
    "number",
    "protocol",
    "localAddress",
    "localPort",
    "running",
    "status",
    "state",
    "threads",
    "activeSessions",
    "totalSessions",
    "bytesFromConnectors",
    "bytesFromConnectorsText",
    "bytesFromRemote",
    "bytesFromRemoteText",
    "rateFromConnectors",
    "rateFromConnectorsText",
    "rateFromRemote",
    "rateFromRemoteText",
    "refusals",
};

constexpr const char* sessionFields[] = {
    "connector", "remote", "startedMs", "lastByteMs", "bytesFromConnector", "bytesFromRemote",
};

// The array length is deduced, so a field list can grow without a count to maintain. A field
// missing from the source stays missing in the result instead of turning into null.
template <size_t N>
QJsonObject onlyFields(const QJsonObject& from, const char* const (&fields)[N]) {
    QJsonObject picked;
    for (const char* field : fields) {
        const QJsonValue value = from.value(key(field));
        if (!value.isUndefined())
            picked.insert(key(field), value);
    }
    return picked;
}

// Null for a state the table does not hold; languageOfStatus then passes over that operation and
// tries the next.
const TextPair* statusWordOfState(const QString& state) {
    static const std::pair<const char*, const TextPair*> words[] = {
        {"stopped", &control::statusText::stopped},
        {"started", &control::statusText::started},
        {"stopping", &control::statusText::stopping},
        {"errorStopping", &control::statusText::errorStopping},
        {"errorStarting", &control::statusText::errorStarting},
    };
    for (const auto& [name, word] : words)
        if (state == QLatin1StringView(name))
            return word;
    return nullptr;
}

} // namespace

UiLanguage languageOfStatus(const QJsonObject& status) {
    const QString named = status.value(key("language")).toString();
    // A name other than "de" counts as English, including one this code does not know.
    if (!named.isEmpty())
        return named == QStringLiteral("de") ? languageGerman : languageEnglish;
    // A program from before the answer named its language: its status words tell.
    for (const QJsonValue& value : status.value(key("operations")).toArray()) {
        const QJsonObject operation = value.toObject();
        const TextPair* word = statusWordOfState(operation.value(key("state")).toString());
        const QString shown = operation.value(key("status")).toString();
        // The first operation with a recognised word decides. A word spelled alike in both
        // languages fails this test and counts as English just below.
        if (word && shown == QString::fromUtf8(textOf(*word, languageGerman)) &&
            shown != QString::fromUtf8(textOf(*word, languageEnglish)))
            return languageGerman;
        if (word && shown == QString::fromUtf8(textOf(*word, languageEnglish)))
            return languageEnglish;
    }
    return languageEnglish;
}

QByteArray statusPageData(const QJsonObject& status, const std::optional<QJsonObject>& sessions,
                          const std::vector<RateSample>& history) {
    std::map<int, QJsonArray> sessionsOf;
    std::map<int, int> leftOut;
    if (sessions) {
        for (const QJsonValue& value : sessions->value(key("sessions")).toArray()) {
            const QJsonObject session = value.toObject();
            // A missing or non-integer number reads as 0, so such sessions gather under 0.
            const int number = session.value(key("number")).toInt();
            QJsonArray& shown = sessionsOf[number];
            // With 130 live sessions of one operation, 100 are listed and 130 - 100 = 30 are
            // counted in leftOut.
            if (shown.size() < maxSessionsShown)
                shown.append(onlyFields(session, sessionFields));
            else
                ++leftOut[number];
        }
    }
    QJsonArray operations;
    for (const QJsonValue& value : status.value(key("operations")).toArray()) {
        QJsonObject operation = onlyFields(value.toObject(), operationFields);
        const int number = operation.value(key("number")).toInt();
        // Looking up a number without sessions creates an empty array here and a zero below, so
        // both fields are present for every operation.
        operation.insert(key("liveSessions"), sessionsOf[number]);
        operation.insert(key("moreSessions"), leftOut[number]);
        operations.append(operation);
    }
    QJsonArray samples;
    // A double holds whole milliseconds exactly up to 2^53, far beyond present Unix times.
    for (const RateSample& sample : history)
        samples.append(QJsonArray{static_cast<double>(sample.unixMs), sample.fromConnectors,
                                  sample.fromRemote});
    const QJsonObject page{
        {key("language"), isGerman(languageOfStatus(status)) ? key("de") : key("en")},
        {key("threads"), status.value(key("threads"))},
        {key("sessions"), status.value(key("sessions"))},
        {key("operations"), operations},
        {key("history"), samples},
    };
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

// An operation without a rate field adds 0 to the sum.
RateSample summedRates(const QJsonObject& status, int64_t unixMs) {
    RateSample sample{unixMs, 0, 0};
    for (const QJsonValue& value : status.value(key("operations")).toArray()) {
        const QJsonObject operation = value.toObject();
        sample.fromConnectors += operation.value(key("rateFromConnectors")).toDouble();
        sample.fromRemote += operation.value(key("rateFromRemote")).toDouble();
    }
    return sample;
}

} // namespace zavrin::ctl
