#include "logging/log_formatter.h"

#include "platform/socket_address.h"

#include <cstdio>
#include <string_view>

namespace zavrin {

namespace {

// Stands for "%%" while the tokens are replaced, so that "%%E" stays the two characters "%E".
// The formats come from single-line fields; a carriage return and line feed typed into one
// anyway comes out as "%", which at least keeps the entry on one line of the file.
constexpr std::string_view percentPlaceholder = "\r\n";

// Replaces every occurrence of `token`, scanning left to right; inserted text is not rescanned
// by this call (later calls do see it).
void replaceAll(std::string& text, std::string_view token, std::string_view replacement) {
    size_t position = text.find(token);
    if (position == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + replacement.size());
    size_t copied = 0;
    while (position != std::string::npos) {
        out.append(text, copied, position - copied);
        out.append(replacement);
        copied = position + token.size();
        position = text.find(token, copied);
    }
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

void removeAll(std::string& text, std::string_view token) {
    replaceAll(text, token, {});
}

std::string unsignedText(unsigned value) {
    return std::to_string(value);
}

std::string twoDigits(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", value);
    return buffer;
}

enum class Padding { Columns, None };

std::string addressText(uint32_t networkOrderAddress, Padding padding) {
    std::string text = dottedQuad(networkOrderAddress);
    if (padding == Padding::Columns && text.size() < 15)
        text.insert(0, 15 - text.size(), ' ');
    return text;
}

std::string portText(uint16_t port, Padding padding) {
    char buffer[16];
    if (padding == Padding::Columns)
        std::snprintf(buffer, sizeof buffer, "%5u", static_cast<unsigned>(port));
    else
        std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(port));
    return buffer;
}

// The unpadded event text: trailing spaces go, but a text of only spaces keeps its first one.
std::string withoutTrailingSpaces(const std::string& text) {
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos)
        return text.substr(0, 1);
    return text.substr(0, end + 1);
}

unsigned twelveHourClock(unsigned hour) {
    unsigned hour12 = hour > 12 ? hour - 12 : hour;
    return hour12 == 0 ? 12 : hour12;
}

void replaceEventFields(std::string& line, const std::string& dateTime,
                        const std::string& eventText, const LogEvent& event, Padding padding) {
    replaceAll(line, "%DAT", dateTime);
    replaceAll(line, "%E", eventText);
    replaceAll(line, "%LIP", addressText(event.localAddress, padding));
    replaceAll(line, "%LPort", portText(event.localPort, padding));
    replaceAll(line, "%RHost", event.remoteHostText);
    replaceAll(line, "%RPort", portText(event.remotePort, padding));
    replaceAll(line, "%CIP", addressText(event.connectorAddress, padding));
    replaceAll(line, "%CPort", portText(event.connectorPort, padding));
    // How the session went: plain numbers and one letter in both forms, since byte counts have
    // no width a column could be set to. Every other event gives 0 and no letter.
    const SessionOutcome& outcome = event.outcome;
    replaceAll(line, "%BC", std::to_string(outcome.bytesFromConnector));
    replaceAll(line, "%BR", std::to_string(outcome.bytesFromRemote));
    replaceAll(line, "%Dur", std::to_string(outcome.durationMs));
    const char letter[] = {static_cast<char>(outcome.end), '\0'};
    replaceAll(line, "%TS", letter);
}

} // namespace

std::string formatDateTime(const std::string& format, const LocalTime& time) {
    std::string text = format;
    const char meridiem[] = {time.hour < 12 ? 'A' : 'P', 'M', '\0'};
    char milliseconds[16];
    std::snprintf(milliseconds, sizeof milliseconds, "%03u", time.millisecond);

    replaceAll(text, "%%", percentPlaceholder);
    replaceAll(text, "%Y", unsignedText(time.year));
    replaceAll(text, "%MY", twoDigits(time.month));
    replaceAll(text, "%D", twoDigits(time.day));
    replaceAll(text, "%AP", meridiem);
    replaceAll(text, "%H12", twoDigits(twelveHourClock(time.hour)));
    replaceAll(text, "%H24", twoDigits(time.hour));
    replaceAll(text, "%MN", twoDigits(time.minute));
    replaceAll(text, "%S", twoDigits(time.second));
    replaceAll(text, "%MS", milliseconds);
    replaceAll(text, percentPlaceholder, "%");
    return text;
}

std::string formatEntry(const std::string& entryFormat, const std::string& dateTimeFormat,
                        const LogEvent& event, const LocalTime& time) {
    std::string line = entryFormat;
    const std::string dateTime = formatDateTime(dateTimeFormat, time);

    replaceAll(line, "%%", percentPlaceholder);
    if (line.find("%G") == std::string::npos) {
        replaceEventFields(line, dateTime, event.eventText, event, Padding::Columns);
    } else {
        removeAll(line, "%G");
        std::string eventText;
        if (line.find("%Z") != std::string::npos) {
            removeAll(line, "%Z");
            eventText = event.eventText;
        } else {
            eventText = withoutTrailingSpaces(event.eventText);
        }
        replaceEventFields(line, dateTime, eventText, event, Padding::None);
    }
    replaceAll(line, "%P", event.protocolText);
    replaceAll(line, percentPlaceholder, "%");
    return line;
}

std::string formatEntry(const std::string& entryFormat, const std::string& dateTimeFormat,
                        const LogEvent& event) {
    return formatEntry(entryFormat, dateTimeFormat, event, localTimeNow());
}

} // namespace zavrin
