#include "control/operation_values.h"

#include "control/control_texts.h"
#include "engine/blank_text.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <algorithm>
#include <array>

namespace zavrin::control {

namespace {

// Keeps the first message the resolver shows, which the caller prints instead.
class KeptMessage final : public MessageReporter {
public:
    void showError(const std::string& text) override {
        if (!m_shown) {
            m_text = text;
            m_shown = true;
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    bool m_shown = false;
};

OperationCheck refusal(OperationField field, const TextPair& text, const TextPair& title,
                       UiLanguage language) {
    return OperationCheck{field, textOf(text, language), textOf(title, language), 0};
}

bool holdsNullAddress(const std::optional<FilterList>& list) {
    return list && std::any_of(list->ranges.begin(), list->ranges.end(),
                               [](const IpRange& r) { return r.from == 0 || r.to == 0; });
}

bool validPort(int32_t port) {
    return port >= 1 && port <= 65535;
}

// Resolves a copy of `text` with messages; the kept message on failure.
bool resolveWithMessage(const std::string& text, UiLanguage language, const HostResolver& resolver,
                        std::string* resolved, std::string* message) {
    KeptMessage kept;
    *resolved = text;
    const bool ok =
        resolver ? resolver(*resolved, language, &kept) : resolveHost(*resolved, language, &kept);
    if (!ok)
        *message = kept.text();
    return ok;
}

// What one field's check is given; a check that passes may leave its finding here.
struct CheckContext {
    UiLanguage language;
    const HostResolver& resolver;
    uint32_t localAddress = 0;
};

// The checks the field table names: each a passed OperationCheck, or the refusal.
using FieldCheck = OperationCheck (*)(const OperationValues&, CheckContext&);

OperationCheck noCheck(const OperationValues&, CheckContext&) {
    return {};
}

OperationCheck checkAllowList(const OperationValues& values, CheckContext& context) {
    if (holdsNullAddress(values.allowList))
        return refusal(OperationField::AllowList, checkText::allowNullRange,
                       checkText::nullRangeTitle, context.language);
    return {};
}

OperationCheck checkBlockList(const OperationValues& values, CheckContext& context) {
    if (holdsNullAddress(values.blockList))
        return refusal(OperationField::BlockList, checkText::blockNullRange,
                       checkText::nullRangeTitle, context.language);
    return {};
}

OperationCheck checkMaxSessions(const OperationValues& values, CheckContext& context) {
    if (values.maxSessions < 1)
        return refusal(OperationField::MaxSessions, checkText::sessionsZero,
                       checkText::invalidInput, context.language);
    return {};
}

OperationCheck checkUdpTimeout(const OperationValues& values, CheckContext& context) {
    if (values.protocol == protocolUdp && values.udpTimeoutMs < 1000)
        return refusal(OperationField::UdpTimeout, checkText::timeoutTooLow,
                       checkText::invalidInput, context.language);
    return {};
}

OperationCheck checkLocalPort(const OperationValues& values, CheckContext& context) {
    if (!validPort(values.localPort))
        return refusal(OperationField::LocalPort, checkText::localPortRange,
                       checkText::localPortTitle, context.language);
    return {};
}

OperationCheck checkRemotePort(const OperationValues& values, CheckContext& context) {
    if (!validPort(values.remotePort))
        return refusal(OperationField::RemotePort, checkText::remotePortRange,
                       checkText::remotePortTitle, context.language);
    return {};
}

// A blank interface binds to all interfaces; anything else must resolve to a dotted quad.
OperationCheck checkLocalInterface(const OperationValues& values, CheckContext& context) {
    if (isBlank(values.localInterfaceText))
        return {};
    std::string resolved;
    std::string message;
    if (!resolveWithMessage(values.localInterfaceText, context.language, context.resolver,
                            &resolved, &message) ||
        !parseDottedQuad(resolved, &context.localAddress))
        return OperationCheck{OperationField::LocalInterface, message, {}, 0};
    return {};
}

// Bounce sends sessions back to their connectors, so the remote host is not looked up.
OperationCheck checkRemoteHost(const OperationValues& values, CheckContext& context) {
    std::string resolved;
    std::string message;
    if (!values.bounce && !resolveWithMessage(values.remoteHost, context.language, context.resolver,
                                              &resolved, &message))
        return OperationCheck{OperationField::RemoteHost, message, {}, 0};
    return {};
}

struct CheckStep {
    int step;
    FieldCheck check;
};

// The table's checks in their steps' order; fields without a check come first and pass (the
// order among those does not matter).
constexpr auto checkSteps = [] {
    std::array steps{
#define ZAVRIN_CHECK_STEP(Tag, name, Stored, Input, fallback, file, json, option, flag, check,     \
                          step, ...)                                                               \
    CheckStep{step, &check},
        ZAVRIN_OPERATION_FIELDS(ZAVRIN_CHECK_STEP)
#undef ZAVRIN_CHECK_STEP
    };
    std::ranges::sort(steps, {}, &CheckStep::step);
    return steps;
}();

// Where the template keeps a field, as the field table names it: an AppSettings member (given
// as templated(member)), the two protocol flags, or nowhere.
struct ProtocolTemplate {};
struct NoTemplate {};
constexpr ProtocolTemplate protocolTemplate;
constexpr NoTemplate noTemplate;

template <typename Value, typename Member>
void toTemplate(const Value& value, AppSettings& settings, Member AppSettings::*member) {
    settings.*member = static_cast<Member>(value);
}

void toTemplate(uint32_t protocol, AppSettings& settings, ProtocolTemplate) {
    settings.newProtocolTcp = protocol == protocolTcp;
    settings.newProtocolUdp = protocol == protocolUdp;
}

template <typename Value> void toTemplate(const Value&, AppSettings&, NoTemplate) {}

template <typename Value, typename Member>
void fromTemplate(Value& value, const AppSettings& settings, Member AppSettings::*member) {
    value = settings.*member;
}

// TCP wins when a file marks both, as the dialog's radio buttons do; 0 when it marks neither.
void fromTemplate(uint32_t& protocol, const AppSettings& settings, ProtocolTemplate) {
    protocol = settings.newProtocolTcp ? protocolTcp : settings.newProtocolUdp ? protocolUdp : 0;
}

template <typename Value> void fromTemplate(Value&, const AppSettings&, NoTemplate) {}

} // namespace

OperationValues valuesOf(const OperationConfig& config) {
    OperationValues values;
#define ZAVRIN_VALUE_OF(Tag, name, ...) values.name = config.name;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_VALUE_OF)
#undef ZAVRIN_VALUE_OF
    return values;
}

OperationValues templateValues(const AppSettings& settings) {
    OperationValues values;
#define templated(member) &AppSettings::member
#define ZAVRIN_FROM_TEMPLATE(Tag, name, Stored, Input, fallback, file, json, option, flag, check,  \
                             step, slot)                                                           \
    fromTemplate(values.name, settings, slot);
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_FROM_TEMPLATE)
#undef ZAVRIN_FROM_TEMPLATE
#undef templated
    return values;
}

const char* fieldName(OperationField field) {
    switch (field) {
    case OperationField::None:
        break;
#define ZAVRIN_FIELD_NAME(Tag, name, ...)                                                          \
    case OperationField::Tag:                                                                      \
        return #name;
        ZAVRIN_OPERATION_FIELDS(ZAVRIN_FIELD_NAME)
#undef ZAVRIN_FIELD_NAME
    }
    return "";
}

OperationCheck checkOperationValues(const OperationValues& values, UiLanguage language,
                                    const HostResolver& resolver) {
    CheckContext context{language, resolver};
    for (const CheckStep& step : checkSteps) {
        OperationCheck check = step.check(values, context);
        if (!check.passed())
            return check;
    }
    OperationCheck passed;
    passed.localAddress = context.localAddress;
    return passed;
}

OperationConfig configOf(const OperationValues& values, const OperationCheck& check) {
    OperationConfig config;
#define ZAVRIN_CONFIG_OF(Tag, name, Stored, ...) config.name = static_cast<Stored>(values.name);
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_CONFIG_OF)
#undef ZAVRIN_CONFIG_OF
    config.localAddress = check.localAddress;
    return config;
}

void rememberAsTemplate(const OperationValues& values, AppSettings& settings) {
#define templated(member) &AppSettings::member
#define ZAVRIN_TO_TEMPLATE(Tag, name, Stored, Input, fallback, file, json, option, flag, check,    \
                           step, slot)                                                             \
    toTemplate(values.name, settings, slot);
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_TO_TEMPLATE)
#undef ZAVRIN_TO_TEMPLATE
#undef templated
}

void addFilterRange(FilterList& list, IpRange range) {
    if (hostOrder(range.from) > hostOrder(range.to))
        std::swap(range.from, range.to);
    if (std::find(list.ranges.begin(), list.ranges.end(), range) == list.ranges.end())
        list.ranges.push_back(range);
}

bool parseRangeText(const std::string& text, IpRange* range) {
    const auto trimmed = [](std::string part) {
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
    };
    const size_t dash = text.find('-');
    const std::string from = trimmed(text.substr(0, dash));
    const std::string to = dash == std::string::npos ? from : trimmed(text.substr(dash + 1));
    IpRange parsed;
    if (!parseDottedQuad(from, &parsed.from) || !parseDottedQuad(to, &parsed.to))
        return false;
    *range = parsed;
    return true;
}

std::string rangeText(const IpRange& range) {
    if (range.from == range.to)
        return dottedQuad(range.from);
    return dottedQuad(range.from) + "-" + dottedQuad(range.to);
}

} // namespace zavrin::control
