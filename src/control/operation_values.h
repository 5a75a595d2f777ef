#pragma once

#include "engine/forwarding_operation.h"
#include "engine/ip_filter.h"
#include "engine/message_reporter.h"
#include "logging/ui_language.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zavrin {
struct AppSettings;
}

namespace zavrin::control {

// The values of one operation as the options dialog reads them on OK, before any check: the
// table's fields (engine/operation_fields.h) in their input types, so numbers as signed 32-bit
// values (a box without a number reads 0), texts as typed, the protocol 6, 17 or 0 (no protocol
// chosen), and the filter lists with their switch.
struct OperationValues {
#define ZAVRIN_VALUES_MEMBER(Tag, name, Stored, Input, fallback, ...) Input name = fallback;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_VALUES_MEMBER)
#undef ZAVRIN_VALUES_MEMBER

    bool operator==(const OperationValues&) const = default;
};

// The values an existing record shows when it is edited.
OperationValues valuesOf(const OperationConfig& config);

// The values the new-operation template holds: the fields the settings file keeps a template
// of, the others at their defaults.
OperationValues templateValues(const AppSettings& settings);

using zavrin::OperationField;

// The name of the field as the settings file's operation record names it ("maxSessions", ...);
// "" for None.
const char* fieldName(OperationField field);

// What the check found. On a refusal `text` is the message and `title` its box's title; the
// resolver's own messages have no title (their box has no owner and the system's caption).
struct OperationCheck {
    OperationField field = OperationField::None;
    std::string text;
    std::string title;
    // On success: the address the local interface text resolved to, 0 for a blank text.
    uint32_t localAddress = 0;

    bool passed() const { return field == OperationField::None; }
};

// Host resolution with messages, as resolveHost() offers it; replaceable for tests.
using HostResolver = std::function<bool(std::string&, UiLanguage, MessageReporter*)>;

// The options dialog's OK checks, in its order: filter ranges holding 0.0.0.0 (the filter
// dialog refuses them when they are added), sessions below 1, a UDP timeout below 1000 for UDP,
// the local port, the remote port, the local interface text when it is not blank, and the remote
// host unless bounce is set. The first failure ends the check. Resolution blocks for as long as
// the name look-ups take.
OperationCheck checkOperationValues(const OperationValues& values, UiLanguage language,
                                    const HostResolver& resolver = {});

// The configuration of checked values, as the dialog's OK stores it: the interface and remote
// host as typed, the local address the check resolved.
OperationConfig configOf(const OperationValues& values, const OperationCheck& check);

// The new-operation template the dialog remembers on OK.
void rememberAsTemplate(const OperationValues& values, AppSettings& settings);

// Adds a range as the filter dialog's Add does: the ends swapped when `from` is above `to`, and
// nothing added when the list holds the same range already.
void addFilterRange(FilterList& list, IpRange range);

// "A" or "A-B", dotted quads (blanks around "-" allowed); false for anything else.
bool parseRangeText(const std::string& text, IpRange* range);

// "A-B", or "A" for a range of one address.
std::string rangeText(const IpRange& range);

} // namespace zavrin::control
