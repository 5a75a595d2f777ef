#pragma once

#include "control/operation_values.h"
#include "engine/forwarding_operation.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace zavrin::control {

// Longest text a field takes: what the options dialog's boxes hold.
inline constexpr size_t maxFieldText = 4095;

// A field of a patch: absent or given; a list that may itself be absent is given or not.
template <typename Input> struct PatchFieldOf { using Type = std::optional<Input>; };
template <typename Input> struct PatchFieldOf<std::optional<Input>> {
    using Type = std::optional<Input>;
};

// The fields of one operation as a request or an import file gives them, each possibly absent:
// the table's fields (engine/operation_fields.h) in their input types. The names are those of
// the settings file's operation record.
struct OperationPatch {
#define ZAVRIN_PATCH_MEMBER(Tag, name, Stored, Input, ...) typename PatchFieldOf<Input>::Type name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_PATCH_MEMBER)
#undef ZAVRIN_PATCH_MEMBER
    // Whether the operation is meant to run, as export --all writes it: no configuration field
    // (applyPatch leaves it), apply starts or stops the row by it.
    std::optional<bool> running;

    bool operator==(const OperationPatch&) const = default;
};

// A name from the input as a refusal quotes it: in double quotes, control characters written
// as \uXXXX and at most 64 characters, so that the refusal stays one short line.
std::string quotedName(const QString& name);

// The given fields replace those of `values`.
void applyPatch(const OperationPatch& patch, OperationValues& values);

// One operation as export writes it: every field of the record but its running marks, addresses
// as dotted quads, ranges as {"from", "to"}. `localAddress` is what the interface text resolved
// to; it is written for the reader and not taken back on import, where the check resolves the
// text again.
QJsonObject operationToJson(const ForwardingOperation& operation);

QJsonObject patchToJson(const OperationPatch& patch);

// Reads a patch; a failure with a one-line reason naming the field ("localPort: ...") when a field
// has the wrong type, a number is not a 32-bit whole number, a text is too long or holds a zero
// character, a range is not two dotted quads, or a field is unknown. Ranges are kept as given.
Result<OperationPatch> patchFromJson(const QJsonValue& value);

// The export file: {"operations": [one object per operation, top row first]}.
QByteArray exportDocument(const std::vector<const ForwardingOperation*>& rowsTopFirst);

// The operations of an export file, in its order; a failure with a reason ("operation 2: ...").
Result<std::vector<OperationPatch>> parseExportDocument(const QByteArray& bytes);

} // namespace zavrin::control
