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

// The JSON codecs the field table names.
namespace jsonCodec {
struct flag {};
struct protocol {};
struct text {};
struct number {};
struct ranges {};
} // namespace jsonCodec

QJsonValue toJson(jsonCodec::flag, bool value) {
    return value;
}

QJsonValue toJson(jsonCodec::protocol, uint32_t value) {
    return static_cast<qint64>(value);
}

QJsonValue toJson(jsonCodec::text, const std::string& value) {
    return text(value);
}

QJsonValue toJson(jsonCodec::number, int32_t value) {
    return value;
}

QJsonValue toJson(jsonCodec::ranges, const std::optional<FilterList>& list) {
    return rangesToJson(list);
}

// Reads one field of a patch object; each returns false with error() set.
class FieldReader {
public:
    explicit FieldReader(const QJsonObject& object) : m_object(object) {}

    // Why the last read failed.
    const std::string& error() const { return m_error; }

    bool read(jsonCodec::flag, const char* name, std::optional<bool>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return fail(name, "must be true or false");
        *out = value.toBool();
        return true;
    }

    bool read(jsonCodec::number, const char* name, std::optional<int32_t>* out) {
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

    bool read(jsonCodec::protocol, const char* name, std::optional<uint32_t>* out) {
        const QJsonValue value = m_object.value(key(name));
        if (value.isUndefined())
            return true;
        const double number = value.toDouble();
        if (!value.isDouble() || (number != protocolTcp && number != protocolUdp))
            return fail(name, "must be 6 (TCP) or 17 (UDP)");
        *out = static_cast<uint32_t>(number);
        return true;
    }

    bool read(jsonCodec::text, const char* name, std::optional<std::string>* out) {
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

    bool read(jsonCodec::ranges, const char* name, std::optional<FilterList>* out) {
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
        m_error = std::string(name) + ": " + reason;
        return false;
    }

    const QJsonObject& m_object;
    std::string m_error;
};

// The table's fields, the resolved address export writes beside them, and the wanted state.
constexpr const char* knownFields[] = {
#define ZAVRIN_FIELD_NAME(Tag, name, ...) #name,
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_FIELD_NAME)
#undef ZAVRIN_FIELD_NAME
        "localAddress",
    "running",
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
#define ZAVRIN_APPLY_FIELD(Tag, name, ...)                                                         \
    if (patch.name)                                                                                \
        values.name = *patch.name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_APPLY_FIELD)
#undef ZAVRIN_APPLY_FIELD
}

QJsonObject operationToJson(const ForwardingOperation& operation) {
    QJsonObject object;
#define ZAVRIN_FIELD_TO_JSON(Tag, name, Stored, Input, fallback, file, json, ...)                  \
    object.insert(key(#name), toJson(jsonCodec::json{}, operation.name));
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_FIELD_TO_JSON)
#undef ZAVRIN_FIELD_TO_JSON
    object.insert(key("localAddress"), text(dottedQuad(operation.localAddress)));
    return object;
}

QJsonObject patchToJson(const OperationPatch& patch) {
    QJsonObject object;
#define ZAVRIN_PATCH_TO_JSON(Tag, name, Stored, Input, fallback, file, json, ...)                  \
    if (patch.name)                                                                                \
        object.insert(key(#name), toJson(jsonCodec::json{}, *patch.name));
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_PATCH_TO_JSON)
#undef ZAVRIN_PATCH_TO_JSON
    if (patch.running)
        object.insert(key("running"), *patch.running);
    return object;
}

Result<OperationPatch> patchFromJson(const QJsonValue& value) {
    if (!value.isObject())
        return Error::message("an operation must be a JSON object");
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!knownField(it.key()))
            return Error::message("unknown field " + quotedName(it.key()));
    OperationPatch read;
    FieldReader field(object);
    // The resolved address, read where export writes it, is validated only: the check resolves
    // the interface text again.
#define ZAVRIN_FIELD_FROM_JSON(Tag, name, Stored, Input, fallback, file, json, ...)                \
    if (!field.read(jsonCodec::json{}, #name, &read.name) ||                                       \
        (OperationField::Tag == OperationField::LocalInterface && !field.address("localAddress"))) \
        return Error::message(field.error());
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_FIELD_FROM_JSON)
#undef ZAVRIN_FIELD_FROM_JSON
    if (!field.read(jsonCodec::flag{}, "running", &read.running))
        return Error::message(field.error());
    return read;
}

QByteArray exportDocument(const std::vector<const ForwardingOperation*>& rowsTopFirst) {
    QJsonArray operations;
    for (const ForwardingOperation* operation : rowsTopFirst)
        operations.append(operationToJson(*operation));
    return QJsonDocument(QJsonObject{{key("operations"), operations}})
        .toJson(QJsonDocument::Indented);
}

Result<std::vector<OperationPatch>> parseExportDocument(const QByteArray& bytes) {
    const Result<QJsonDocument> parsed = readJsonDocument(bytes);
    if (!parsed)
        return parsed.cause();
    const QJsonDocument& document = *parsed;
    const QJsonObject top = document.object();
    if (!document.isObject() || top.size() != 1 || !top.value(key("operations")).isArray())
        return Error::message("not an export file: it must be {\"operations\": [...]}");
    const QJsonArray entries = top.value(key("operations")).toArray();
    std::vector<OperationPatch> read;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Result<OperationPatch> patch = patchFromJson(entries.at(i));
        if (!patch)
            return Error::message("operation " + std::to_string(i + 1) + ": " + patch.text());
        read.push_back(std::move(patch).value());
    }
    return read;
}

} // namespace zavrin::control
