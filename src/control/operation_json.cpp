#include "control/operation_json.h"

#include "control/control_protocol.h"
#include "control/json_text.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace zavrin::control {

namespace {

using json::key;
using json::text;

QJsonArray rangesToJson(const std::optional<FilterList>& list) {
    QJsonArray ranges;
    if (!list)
        return ranges;
    for (const IpRange& range : list->ranges)
        ranges.append(QJsonObject{{key("from"), text(dottedQuad(range.from))},
                                  {key("to"), text(dottedQuad(range.to))}});
    return ranges;
}

// Reads one field of a patch object; each returns false with `error` set.
class FieldReader {
public:
    FieldReader(const QJsonObject& object, std::string* error) : m_object(object), m_error(error) {}

    bool flag(const char* name, std::optional<bool>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return fail(name, "must be true or false");
        *out = value.toBool();
        return true;
    }

    bool number(const char* name, std::optional<int32_t>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        const double number = value.toDouble();
        if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
            number < std::numeric_limits<int32_t>::min() ||
            number > std::numeric_limits<int32_t>::max())
            return fail(name, "must be a whole number from -2147483648 to 2147483647");
        *out = static_cast<int32_t>(number);
        return true;
    }

    bool protocol(std::optional<uint32_t>* out) {
        const QJsonValue value = m_object.value(key("protocol"));
        if (value.isUndefined())
            return true;
        const double number = value.toDouble();
        if (!value.isDouble() || (number != protocolTcp && number != protocolUdp))
            return fail("protocol", "must be 6 (TCP) or 17 (UDP)");
        *out = static_cast<uint32_t>(number);
        return true;
    }

    bool string(const char* name, std::optional<std::string>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        if (!value.isString())
            return fail(name, "must be a text");
        std::string content = value.toString().toStdString();
        if (content.size() > maxFieldText)
            return fail(name, "is longer than 4095 bytes");
        // The settings file ends a text at its first zero byte.
        if (content.find('\0') != std::string::npos)
            return fail(name, "holds a zero character");
        *out = std::move(content);
        return true;
    }

    // Validated only: the check resolves the interface text again.
    bool address(const char* name) {
        const QJsonValue value = m_object.value(key(name));
        uint32_t ignored = 0;
        if (value.isUndefined() ||
            (value.isString() && parseDottedQuad(value.toString().toStdString(), &ignored)))
            return true;
        return fail(name, "must be a dotted-quad address");
    }

    bool ranges(const char* name, std::optional<FilterList>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        if (!value.isArray())
            return fail(name, "must be a list of {\"from\": A, \"to\": B} ranges");
        FilterList list;
        const QJsonArray entries = value.toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::string where = std::string(name) + "[" + std::to_string(i + 1) + "]";
            const QJsonObject entry = entries.at(i).toObject();
            IpRange range;
            if (!entries.at(i).isObject() || entry.size() != 2 ||
                !parseDottedQuad(entry.value(key("from")).toString().toStdString(), &range.from) ||
                !parseDottedQuad(entry.value(key("to")).toString().toStdString(), &range.to))
                return fail(where.c_str(), "must be {\"from\": A, \"to\": B} with dotted quads");
            list.ranges.push_back(range);
        }
        *out = std::move(list);
        return true;
    }

private:
    bool fail(const char* name, const char* reason) {
        *m_error = std::string(name) + ": " + reason;
        return false;
    }

    const QJsonObject& m_object;
    std::string* m_error;
};

constexpr const char* knownFields[] = {
    "bounce",       "protocol",   "localInterfaceText", "localAddress", "localPort",
    "remoteHost",   "remotePort", "maxSessions",        "udpTimeoutMs", "forwardIcmp",
    "applyFilters", "allowList",  "blockList",          "running",
};

bool knownField(const QString& name) {
    for (const char* field : knownFields)
        if (name == QLatin1StringView(field))
            return true;
    return false;
}

} // namespace

std::string quotedName(const QString& name) {
    constexpr qsizetype longest = 64;
    std::string quoted = "\"";
    for (qsizetype i = 0; i < name.size() && i < longest; ++i) {
        const char16_t c = name.at(i).unicode();
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += QString(name.at(i)).toStdString();
        }
    }
    return quoted + (name.size() > longest ? "...\"" : "\"");
}

void applyPatch(const OperationPatch& patch, OperationValues& values) {
    if (patch.bounce)
        values.bounce = *patch.bounce;
    if (patch.protocol)
        values.protocol = *patch.protocol;
    if (patch.localInterfaceText)
        values.localInterfaceText = *patch.localInterfaceText;
    if (patch.localPort)
        values.localPort = *patch.localPort;
    if (patch.remoteHost)
        values.remoteHost = *patch.remoteHost;
    if (patch.remotePort)
        values.remotePort = *patch.remotePort;
    if (patch.maxSessions)
        values.maxSessions = *patch.maxSessions;
    if (patch.udpTimeoutMs)
        values.udpTimeoutMs = *patch.udpTimeoutMs;
    if (patch.forwardIcmp)
        values.forwardIcmp = *patch.forwardIcmp;
    if (patch.applyFilters)
        values.applyFilters = *patch.applyFilters;
    if (patch.allowList)
        values.allowList = *patch.allowList;
    if (patch.blockList)
        values.blockList = *patch.blockList;
}

QJsonObject operationToJson(const ForwardingOperation& operation) {
    return QJsonObject{
        {key("bounce"), operation.bounce},
        {key("protocol"), static_cast<qint64>(operation.protocol)},
        {key("localInterfaceText"), text(operation.localInterfaceText)},
        {key("localAddress"), text(dottedQuad(operation.localAddress))},
        {key("localPort"), operation.localPort},
        {key("remoteHost"), text(operation.remoteHost)},
        {key("remotePort"), operation.remotePort},
        {key("maxSessions"), operation.maxSessions},
        {key("udpTimeoutMs"), operation.udpTimeoutMs},
        {key("forwardIcmp"), operation.forwardIcmp},
        {key("applyFilters"), operation.applyFilters},
        {key("allowList"), rangesToJson(operation.allowList)},
        {key("blockList"), rangesToJson(operation.blockList)},
    };
}

QJsonObject patchToJson(const OperationPatch& patch) {
    QJsonObject object;
    const auto put = [&object](const char* name, const auto& field) {
        if (field)
            object.insert(key(name), QJsonValue(*field));
    };
    put("bounce", patch.bounce);
    if (patch.protocol)
        object.insert(key("protocol"), static_cast<qint64>(*patch.protocol));
    if (patch.localInterfaceText)
        object.insert(key("localInterfaceText"), text(*patch.localInterfaceText));
    put("localPort", patch.localPort);
    if (patch.remoteHost)
        object.insert(key("remoteHost"), text(*patch.remoteHost));
    put("remotePort", patch.remotePort);
    put("maxSessions", patch.maxSessions);
    put("udpTimeoutMs", patch.udpTimeoutMs);
    put("forwardIcmp", patch.forwardIcmp);
    put("applyFilters", patch.applyFilters);
    if (patch.allowList)
        object.insert(key("allowList"), rangesToJson(patch.allowList));
    if (patch.blockList)
        object.insert(key("blockList"), rangesToJson(patch.blockList));
    put("running", patch.running);
    return object;
}

bool patchFromJson(const QJsonValue& value, OperationPatch* patch, std::string* error) {
    if (!value.isObject()) {
        *error = "an operation must be a JSON object";
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!knownField(it.key())) {
            *error = "unknown field " + quotedName(it.key());
            return false;
        }
    }
    OperationPatch read;
    FieldReader field(object, error);
    if (!(field.flag("bounce", &read.bounce) && field.protocol(&read.protocol) &&
          field.string("localInterfaceText", &read.localInterfaceText) &&
          field.address("localAddress") && field.number("localPort", &read.localPort) &&
          field.string("remoteHost", &read.remoteHost) &&
          field.number("remotePort", &read.remotePort) &&
          field.number("maxSessions", &read.maxSessions) &&
          field.number("udpTimeoutMs", &read.udpTimeoutMs) &&
          field.flag("forwardIcmp", &read.forwardIcmp) &&
          field.flag("applyFilters", &read.applyFilters) &&
          field.ranges("allowList", &read.allowList) &&
          field.ranges("blockList", &read.blockList) && field.flag("running", &read.running)))
        return false;
    *patch = std::move(read);
    return true;
}

QByteArray exportDocument(const std::vector<const ForwardingOperation*>& rowsTopFirst) {
    QJsonArray operations;
    for (const ForwardingOperation* operation : rowsTopFirst)
        operations.append(operationToJson(*operation));
    return QJsonDocument(QJsonObject{{key("operations"), operations}})
        .toJson(QJsonDocument::Indented);
}

bool parseExportDocument(const QByteArray& bytes, std::vector<OperationPatch>* operations,
                         std::string* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = "not JSON: " + parseError.errorString().toStdString() + " at byte " +
                 std::to_string(parseError.offset);
        return false;
    }
    if (const std::optional<QString> twice =
            repeatedKey(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        *error = quotedName(*twice) + " is given twice in one object";
        return false;
    }
    const QJsonObject top = document.object();
    if (!document.isObject() || top.size() != 1 || !top.value(key("operations")).isArray()) {
        *error = "not an export file: it must be {\"operations\": [...]}";
        return false;
    }
    const QJsonArray entries = top.value(key("operations")).toArray();
    std::vector<OperationPatch> read;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        OperationPatch patch;
        std::string reason;
        if (!patchFromJson(entries.at(i), &patch, &reason)) {
            *error = "operation " + std::to_string(i + 1) + ": " + reason;
            return false;
        }
        read.push_back(std::move(patch));
    }
    *operations = std::move(read);
    return true;
}

} // namespace zavrin::control
