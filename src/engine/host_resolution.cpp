#include "engine/host_resolution.h"

#include "engine/blank_text.h"
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zavrin {

namespace {

// The resolver's messages.
namespace resolverText {
constexpr TextPair unresolvable{"Unable to resolve host name:\r\n",
                                "Nicht imstande, Wirt Namen zu beheben:\r\n"};
constexpr TextPair nullHost{"Can not resolve NULL host name.",
                            "Kann nicht UNGÜLTIGEN Wirt Namen beheben."};
} // namespace resolverText

void trimSpacesAndTabs(std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(" \t");
    text.erase(last + 1);
    text.erase(0, first);
}

// A zero byte inside would make the system calls see only the part before it, and the classic
// parser stops at white space; either way it would resolve a different text than the one given.
bool hasHiddenEnd(const std::string& text) {
    for (char c : text)
        if (c == '\0' || std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}

// Every numeric form inet_addr knows (octal, hex, short forms such as 127.1), except the one that
// reads as 255.255.255.255: inet_addr cannot tell it from its own failure value, so such a text
// goes to the name lookup instead.
bool parseNumericAddress(const std::string& text, uint32_t* networkOrderAddress) {
    in_addr address{};
    if (inet_aton(text.c_str(), &address) == 0 || address.s_addr == INADDR_NONE)
        return false;
    *networkOrderAddress = address.s_addr;
    return true;
}

// The first IPv4 address the resolver knows for `name`. Blocks for as long as the lookup takes.
bool lookUpName(const std::string& name, uint32_t* networkOrderAddress) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address rather than one per socket type
    addrinfo* results = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || !results)
        return false;
    bool found = false;
    for (const addrinfo* result = results; result; result = result->ai_next) {
        if (result->ai_family == AF_INET && result->ai_addr &&
            result->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, result->ai_addr, sizeof address);
            *networkOrderAddress = address.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(results);
    return found;
}

void reportUnresolvable(const std::string& hostText, UiLanguage language,
                        MessageReporter* messages) {
    if (!messages)
        return;
    std::string text = textOf(resolverText::unresolvable, language);
    text += hostText;
    text += "\r\n";
    messages->showError(text);
}

bool resolveTrimmed(const std::string& hostText, uint32_t* networkOrderAddress) {
    // No host name or address text comes near this length; longer texts are refused before any
    // system call sees them.
    if (hostText.size() > maxHostTextLength || hasHiddenEnd(hostText))
        return false;
    return parseNumericAddress(hostText, networkOrderAddress) ||
           lookUpName(hostText, networkOrderAddress);
}

} // namespace

bool isNumericHost(const std::string& hostText) {
    std::string text = hostText;
    trimSpacesAndTabs(text);
    uint32_t address = 0;
    return !text.empty() && text.size() <= maxHostTextLength && !hasHiddenEnd(text) &&
           parseNumericAddress(text, &address);
}

bool resolveHost(std::string& hostText, UiLanguage language, MessageReporter* messages) {
    if (isBlank(hostText)) {
        if (messages)
            messages->showError(textOf(resolverText::nullHost, language));
        return false;
    }
    trimSpacesAndTabs(hostText);

    uint32_t address = 0;
    if (!resolveTrimmed(hostText, &address)) {
        reportUnresolvable(hostText, language, messages);
        return false;
    }
    hostText = dottedQuad(address);
    return true;
}

bool parseDottedQuad(const std::string& text, uint32_t* networkOrderAddress) {
    if (!networkOrderAddress)
        return false;
    uint32_t address = 0;
    size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.')
                return false;
            ++position;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (position < text.size() && digits < 3 && text[position] >= '0' &&
               text[position] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        address = (address << 8) | value;
    }
    if (position != text.size())
        return false;
    *networkOrderAddress = htonl(address);
    return true;
}

} // namespace zavrin
