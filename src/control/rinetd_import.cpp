#include "control/rinetd_import.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <netdb.h>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace zavrin::control {

namespace {

// rinetd closes a UDP forwarding after this long without traffic when the rule names no timeout.
constexpr int32_t rinetdUdpTimeoutMs = 72'000;
constexpr size_t maxPatternRanges = 256;
// What turning patterns into ranges may cost, per pattern and for the whole configuration, so
// that no configuration keeps the import busy for long.
constexpr size_t maxPatternSteps = 50'000;
constexpr size_t maxConfigSteps = 500'000;
// Longer than any useful pattern of an IPv4 address.
constexpr size_t maxPatternLength = 63;

// Inclusive ranges in host byte order, sorted and merged.
struct HostRange {
    uint32_t from;
    uint32_t to;
};
using HostRanges = std::vector<HostRange>;

std::string lowerCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Matches dotted-quad texts against an rinetd pattern, octet by octet. The states are the
// positions in the pattern ("*" matches any run of characters, "?" any one), one bit each, so a
// pattern holds at most maxPatternLength characters.
//
// What the rest of an address gives depends only on the octet reached and the states there, not
// on the octets before: each such pair is expanded once and its ranges reused at every prefix
// that leads to it. A pattern like "*1*1*" reaches the same few state sets from thousands of
// prefixes, which walking address by address would each expand again.
class PatternRanges {
public:
    using States = uint64_t;

    PatternRanges(const std::string& pattern, size_t& budget)
        : m_pattern(pattern), m_end(pattern.size()), m_budget(budget) {
        // Each "." left in the pattern needs one of the dots left in the text.
        for (size_t state = 0; state <= m_end; ++state) {
            const auto dots = static_cast<size_t>(std::count(
                m_pattern.begin() + static_cast<std::ptrdiff_t>(state), m_pattern.end(), '.'));
            for (size_t left = dots; left < m_fitsDots.size(); ++left)
                m_fitsDots[left] |= bit(state);
            if (state < m_end && m_pattern[state] == '*')
                m_stars |= bit(state);
            if (state < m_end && m_pattern.find_first_not_of('*', state) == std::string::npos)
                m_anyRest |= bit(state);
        }
        // The states a character moves on from: its own position, or a "?".
        for (size_t state = 0; state < m_end; ++state)
            for (size_t c = 0; c < m_moves.size(); ++c)
                if (m_pattern[state] == '?' || m_pattern[state] == characterOf(c))
                    m_moves[c] |= bit(state);
    }

    // False when the addresses matched make more ranges than a filter should hold, or take too
    // long to find.
    bool collect(HostRanges* ranges) {
        const States start = closure(bit(0));
        if (start & m_anyRest) {
            *ranges = {{0, UINT32_MAX}};
            return true;
        }
        const HostRanges* found = expand(0, start);
        if (!found)
            return false;
        *ranges = *found;
        return true;
    }

private:
    static States bit(size_t state) { return States{1} << state; }
    // The characters an address text holds: the digits, then ".".
    static char characterOf(size_t index) {
        return index < 10 ? static_cast<char>('0' + index) : '.';
    }
    static size_t indexOf(char c) { return c == '.' ? 10 : static_cast<size_t>(c - '0'); }

    // A "*" may match nothing: the position after it is reached too.
    States closure(States states) const {
        for (;;) {
            const States more = states | ((states & m_stars) << 1);
            if (more == states)
                return states;
            states = more;
        }
    }

    States step(States states, char c) const {
        // A "*" stays where it is; a matching position moves on by one.
        return closure(((states & m_moves[indexOf(c)]) << 1) | (states & m_stars));
    }

    // The ranges, relative to the octet's first address, that the addresses from octet `octet`
    // on give when the text so far left `states`; nothing when they are too many or take too
    // long.
    const HostRanges* expand(int octet, States states) {
        auto& known = m_known[static_cast<size_t>(octet)];
        auto found = known.find(states);
        if (found == known.end())
            found = known.emplace(states, walk(octet, states)).first;
        // The map's entries stay where they are while others are added.
        return found->second ? &*found->second : nullptr;
    }

    std::optional<HostRanges> walk(int octet, States states) {
        const int shift = 8 * (3 - octet);
        const uint32_t span = shift == 0 ? 0 : ((uint32_t{1} << shift) - 1);
        const States fits = m_fitsDots[static_cast<size_t>(3 - octet)];
        const States afterDot = octet > 0 ? step(states, '.') : states;
        HostRanges ranges;
        if (!afterDot)
            return ranges;
        // The octet's texts share their first digits: step through them as a tree.
        std::array<States, 256> after{};
        for (uint32_t first = 0; first < 10; ++first) {
            const States one = step(afterDot, static_cast<char>('0' + first));
            after[first] = one;
            if (first == 0 || !one)
                continue;
            for (uint32_t second = 0; second < 10; ++second) {
                const uint32_t two = first * 10 + second;
                const States twoStates = step(one, static_cast<char>('0' + second));
                after[two] = twoStates;
                for (uint32_t third = 0; twoStates && third < 10 && two * 10 + third < 256; ++third)
                    after[two * 10 + third] = step(twoStates, static_cast<char>('0' + third));
            }
        }
        for (uint32_t value = 0; value < 256; ++value) {
            if (++m_steps > maxPatternSteps || m_budget == 0)
                return std::nullopt;
            --m_budget;
            const States next = after[value] & fits;
            if (!next)
                continue;
            const uint32_t from = value << shift;
            if (next & m_anyRest) {
                add(ranges, from, from | span);
            } else if (octet == 3) {
                if (next & bit(m_end))
                    add(ranges, from, from);
            } else {
                const HostRanges* rest = expand(octet + 1, next);
                if (!rest)
                    return std::nullopt;
                for (const HostRange& range : *rest)
                    add(ranges, from | range.from, from | range.to);
            }
            if (ranges.size() > maxPatternRanges)
                return std::nullopt;
        }
        return ranges;
    }

    // Addresses come in rising order, so a range either extends the last one or follows it.
    static void add(HostRanges& ranges, uint32_t from, uint32_t to) {
        if (!ranges.empty() && ranges.back().to != UINT32_MAX && ranges.back().to + 1 == from)
            ranges.back().to = to;
        else
            ranges.push_back({from, to});
    }

    const std::string& m_pattern;
    size_t m_end;
    // The states from which what is left of the pattern needs at most i more dots.
    std::array<States, 4> m_fitsDots{};
    // The states from which only "*" is left: every continuation matches.
    States m_anyRest = 0;
    States m_stars = 0;
    std::array<States, 11> m_moves{};
    // Per octet, the ranges each set of states gives (nothing: too many).
    std::array<std::unordered_map<States, std::optional<HostRanges>>, 4> m_known;
    size_t m_steps = 0;
    size_t& m_budget;
};

// A filter list cannot start a range at 0.0.0.0; no connector has that address.
HostRanges withoutNullAddress(HostRanges ranges) {
    HostRanges kept;
    for (HostRange range : ranges) {
        if (range.from == 0) {
            if (range.to == 0)
                continue;
            range.from = 1;
        }
        kept.push_back(range);
    }
    return kept;
}

HostRanges merged(HostRanges ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const HostRange& a, const HostRange& b) { return a.from < b.from; });
    HostRanges result;
    for (const HostRange& range : ranges) {
        if (!result.empty() &&
            (result.back().to == UINT32_MAX || range.from <= result.back().to + 1))
            result.back().to = std::max(result.back().to, range.to);
        else
            result.push_back(range);
    }
    return result;
}

HostRanges intersection(const HostRanges& a, const HostRanges& b) {
    HostRanges result;
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const uint32_t from = std::max(a[i].from, b[j].from);
        const uint32_t to = std::min(a[i].to, b[j].to);
        if (from <= to)
            result.push_back({from, to});
        if (a[i].to < b[j].to)
            ++i;
        else
            ++j;
    }
    return result;
}

FilterList filterListOf(const HostRanges& ranges) {
    FilterList list;
    for (const HostRange& range : ranges)
        list.ranges.push_back(IpRange{htonl(range.from), htonl(range.to)});
    return list;
}

// Allow and deny patterns that apply to one rule (or to all, before the first rule).
struct Patterns {
    bool anyAllow = false;
    HostRanges allow;
    HostRanges deny;
    // A line that could not be turned into ranges; the rules it applies to are skipped.
    std::optional<int> unusableLine;
};

struct PendingRule {
    RinetdRule rule;
    Patterns patterns;
    bool skipped = false;
};

bool isIpv6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

// A port as a number (or a service name of `protocol`); nothing when the name is unknown.
std::optional<int32_t> portNumber(const std::string& text, const std::string& protocol) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // Longer numbers are no port; the check names them as such.
        return text.size() > 9 ? INT32_MAX : std::stoi(text);
    }
    servent entry{};
    servent* found = nullptr;
    char buffer[4096];
    if (::getservbyname_r(text.c_str(), protocol.c_str(), &entry, buffer, sizeof buffer, &found) !=
            0 ||
        !found)
        return std::nullopt;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

struct Port {
    std::string protocol; // "tcp" or "udp"
    int32_t number = 0;
};

// "80", "80/udp", "http/tcp"; the reason when it is none.
std::optional<Port> parsePort(const std::string& text, std::string* reason) {
    const size_t slash = text.find('/');
    Port port;
    port.protocol = slash == std::string::npos ? "tcp" : lowerCased(text.substr(slash + 1));
    if (port.protocol != "tcp" && port.protocol != "udp") {
        *reason = "\"" + text + "\" names a protocol other than tcp or udp";
        return std::nullopt;
    }
    const std::string name = text.substr(0, slash);
    const std::optional<int32_t> number = portNumber(name, port.protocol);
    if (!number) {
        *reason = "\"" + name + "\" is no port number or known service name";
        return std::nullopt;
    }
    port.number = *number;
    return port;
}

// The options after the connect port: "[timeout=3600]", "[src=1.2.3.4]", possibly several
// in one bracket separated by commas.
bool readOptions(const std::vector<std::string>& words, PendingRule& pending, bool udp,
                 std::vector<std::string>& notes, std::string* reason) {
    std::string joined;
    for (size_t i = 4; i < words.size(); ++i)
        joined += words[i];
    while (!joined.empty()) {
        if (joined.front() != '[' || joined.find(']') == std::string::npos) {
            *reason = "\"" + joined + "\" is no [option]";
            return false;
        }
        const size_t close = joined.find(']');
        std::string options = joined.substr(1, close - 1);
        joined.erase(0, close + 1);
        std::istringstream list(options);
        for (std::string option; std::getline(list, option, ',');) {
            const size_t equals = option.find('=');
            const std::string name = lowerCased(option.substr(0, equals));
            const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
            if (name == "timeout" && !value.empty() &&
                value.find_first_not_of("0123456789") == std::string::npos) {
                if (!udp) {
                    notes.push_back("timeout applies to UDP rules only: ignored");
                    continue;
                }
                const long long seconds = value.size() > 9 ? INT_MAX : std::stoll(value);
                pending.rule.operation.udpTimeoutMs =
                    static_cast<int32_t>(std::min<long long>(seconds * 1000, INT32_MAX));
            } else if (name == "src") {
                *reason = "the source address option [src=...] cannot be expressed";
                return false;
            } else {
                *reason = "unknown option \"" + option + "\"";
                return false;
            }
        }
    }
    return true;
}

class ConfigReader {
public:
    RinetdImport read(std::string_view text) {
        std::istringstream in{std::string(text)};
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.erase(hash);
            readLine(number, wordsOf(line));
        }
        return finish();
    }

private:
    void skip(int line, const std::string& what) {
        m_result.skipped.push_back("line " + std::to_string(line) + ": " + what);
    }

    void readLine(int line, const std::vector<std::string>& words) {
        if (words.empty())
            return;
        const std::string keyword = lowerCased(words[0]);
        if (keyword == "allow" || keyword == "deny")
            return readPattern(line, keyword == "allow", words);
        if (keyword == "include") {
            if (m_result.refusal.empty())
                m_result.refusal = "line " + std::to_string(line) +
                                   ": include is not supported (rinetd refuses such a file too); "
                                   "import each file by itself";
            return;
        }
        if (keyword == "logfile" || keyword == "logcommon" || keyword == "pidlogfile")
            return skip(line, keyword + " is not imported: the program keeps its log settings "
                                        "in its own settings file");
        if (words.size() < 4)
            return skip(line, "not a forwarding rule, allow or deny line");
        readRule(line, words);
    }

    void readRule(int line, const std::vector<std::string>& words) {
        m_seenRule = true;
        m_rules.push_back(PendingRule{});
        PendingRule& pending = m_rules.back();
        pending.rule.line = line;
        const auto refuse = [&](const std::string& why) {
            pending.skipped = true;
            skip(line, "rule skipped: " + why);
        };
        if (isIpv6(words[0]) || isIpv6(words[2]))
            return refuse("IPv6 addresses cannot be expressed");
        std::string reason;
        const std::optional<Port> bindPort = parsePort(words[1], &reason);
        if (!bindPort)
            return refuse(reason);
        const std::optional<Port> connectPort = parsePort(words[3], &reason);
        if (!connectPort)
            return refuse(reason);
        if (bindPort->protocol != connectPort->protocol)
            return refuse("it forwards " + bindPort->protocol + " to " + connectPort->protocol +
                          ", which cannot be expressed");
        const bool udp = bindPort->protocol == "udp";

        OperationPatch& operation = pending.rule.operation;
        operation.protocol = udp ? protocolUdp : protocolTcp;
        operation.localInterfaceText = words[0] == "0.0.0.0" ? "" : words[0];
        operation.localPort = bindPort->number;
        operation.remoteHost = words[2];
        operation.remotePort = connectPort->number;
        operation.bounce = false;
        operation.maxSessions = rinetdSessionLimit;
        if (udp)
            operation.udpTimeoutMs = rinetdUdpTimeoutMs;
        std::vector<std::string> notes;
        if (!readOptions(words, pending, udp, notes, &reason))
            return refuse(reason);
        for (const std::string& note : notes)
            skip(line, note);
    }

    void readPattern(int line, bool allow, const std::vector<std::string>& words) {
        Patterns& patterns = m_seenRule ? m_rules.back().patterns : m_global;
        const std::string keyword = allow ? "allow" : "deny";
        const auto unusable = [&](const std::string& why) {
            if (!patterns.unusableLine)
                patterns.unusableLine = line;
            skip(line, keyword + " " + why);
        };
        if (m_seenRule && m_rules.back().skipped)
            return skip(line, keyword + " belongs to the skipped rule of line " +
                                  std::to_string(m_rules.back().rule.line));
        if (words.size() != 2)
            return unusable("takes one pattern");
        const std::string& pattern = words[1];
        if (pattern.find_first_not_of("0123456789.?*") != std::string::npos)
            return unusable("\"" + pattern +
                            "\": patterns hold only digits, \".\", \"?\" and "
                            "\"*\"");
        if (pattern.size() > maxPatternLength)
            return unusable("pattern is longer than " + std::to_string(maxPatternLength) +
                            " characters");
        HostRanges ranges;
        if (!PatternRanges(pattern, m_patternBudget).collect(&ranges))
            return unusable("\"" + pattern + "\" matches more than " +
                            std::to_string(maxPatternRanges) + " ranges");
        ranges = withoutNullAddress(std::move(ranges));
        if (ranges.empty())
            return unusable("\"" + pattern + "\" matches no address a filter can hold");
        HostRanges& target = allow ? patterns.allow : patterns.deny;
        target.insert(target.end(), ranges.begin(), ranges.end());
        if (allow)
            patterns.anyAllow = true;
    }

    RinetdImport finish() {
        for (PendingRule& pending : m_rules) {
            if (pending.skipped)
                continue;
            const std::optional<int> unusable =
                m_global.unusableLine ? m_global.unusableLine : pending.patterns.unusableLine;
            if (unusable) {
                // Without that line the rule would let in connectors rinetd refuses.
                skip(pending.rule.line, "rule skipped: its allow or deny line " +
                                            std::to_string(*unusable) + " was skipped");
                continue;
            }
            applyPatterns(pending);
            m_result.rules.push_back(std::move(pending.rule));
        }
        if (!m_result.refusal.empty())
            m_result.rules.clear();
        if (!m_result.rules.empty())
            m_result.notes.push_back(
                "every imported rule gets the session limit " + std::to_string(rinetdSessionLimit) +
                ", the largest the checks take, since rinetd limits none (the program's thread "
                "limits still apply); edit --max-sessions to set one");
        return std::move(m_result);
    }

    void applyPatterns(PendingRule& pending) {
        const Patterns& own = pending.patterns;
        HostRanges allow;
        bool refuseEveryone = false;
        if (m_global.anyAllow && own.anyAllow) {
            allow = intersection(merged(m_global.allow), merged(own.allow));
            refuseEveryone = allow.empty();
        } else if (m_global.anyAllow) {
            allow = merged(m_global.allow);
        } else if (own.anyAllow) {
            allow = merged(own.allow);
        }
        HostRanges deny = m_global.deny;
        deny.insert(deny.end(), own.deny.begin(), own.deny.end());
        // An empty allow list lets everyone in, so "no address allowed" blocks them all.
        if (refuseEveryone)
            deny.push_back({1, UINT32_MAX});
        if (allow.empty() && deny.empty())
            return;
        OperationPatch& operation = pending.rule.operation;
        operation.allowList = filterListOf(allow);
        operation.blockList = filterListOf(deny);
        operation.applyFilters = true;
    }

    RinetdImport m_result;
    std::vector<PendingRule> m_rules;
    Patterns m_global;
    bool m_seenRule = false;
    size_t m_patternBudget = maxConfigSteps;
};

} // namespace

RinetdImport parseRinetdConfig(std::string_view text) {
    return ConfigReader().read(text);
}

} // namespace zavrin::control
