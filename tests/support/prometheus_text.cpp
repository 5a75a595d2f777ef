#include "support/prometheus_text.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace zavrin::test {

namespace {

bool metricName(const std::string& name) {
    static const std::regex pattern("[a-zA-Z_:][a-zA-Z0-9_:]*");
    return std::regex_match(name, pattern);
}

bool labelName(const std::string& name) {
    static const std::regex pattern("[a-zA-Z_][a-zA-Z0-9_]*");
    return std::regex_match(name, pattern) && name.rfind("__", 0) != 0;
}

bool floatValue(const std::string& text) {
    static const std::regex pattern(
        "[+-]?(([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?|Inf|NaN)");
    return std::regex_match(text, pattern);
}

// Reads `"..."` at `position` with the escapes \\, \" and \n; false when it is not one.
bool quotedValue(const std::string& line, size_t& position, std::string* value) {
    if (position >= line.size() || line[position] != '"')
        return false;
    ++position;
    while (position < line.size()) {
        const char c = line[position++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (position >= line.size())
                return false;
            const char escaped = line[position++];
            if (escaped != '\\' && escaped != '"' && escaped != 'n')
                return false;
            *value += escaped == 'n' ? '\n' : escaped;
            continue;
        }
        *value += c;
    }
    return false;
}

struct Family {
    std::string type;
    bool help = false;
    bool sampled = false;
    bool closed = false;
};

} // namespace

std::vector<std::string> prometheusTextFaults(const std::string& text) {
    std::vector<std::string> faults;
    if (text.empty() || text.back() != '\n')
        faults.push_back("the text does not end with a line feed");
    std::map<std::string, Family> families;
    std::set<std::string> series;
    std::string current;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto fault = [&](const std::string& what) {
            faults.push_back("line " + std::to_string(number) + ": " + what + ": " + line);
        };
        if (line.empty())
            continue;
        if (line[0] == '#') {
            std::istringstream words(line);
            std::string hash, keyword, name;
            words >> hash >> keyword >> name;
            if (hash != "#" || (keyword != "HELP" && keyword != "TYPE"))
                continue; // a comment
            if (!metricName(name)) {
                fault("bad metric name in " + keyword);
                continue;
            }
            Family& family = families[name];
            if (family.sampled) {
                fault(keyword + " after the family's samples");
                continue;
            }
            if (keyword == "TYPE") {
                std::string type, rest;
                words >> type;
                if (!family.type.empty())
                    fault("second TYPE");
                else if (type != "counter" && type != "gauge" && type != "histogram" &&
                         type != "summary" && type != "untyped")
                    fault("unknown type");
                else if (words >> rest)
                    fault("text after the type");
                family.type = type;
            } else {
                if (family.help)
                    fault("second HELP");
                family.help = true;
                const size_t start = line.find(name) + name.size();
                const std::string help = start < line.size() ? line.substr(start + 1) : "";
                for (size_t i = 0; i < help.size(); ++i) {
                    if (help[i] != '\\')
                        continue;
                    if (i + 1 >= help.size() || (help[i + 1] != '\\' && help[i + 1] != 'n')) {
                        fault("bad escape in HELP");
                        break;
                    }
                    ++i;
                }
            }
            continue;
        }

        size_t position = 0;
        while (position < line.size() && line[position] != '{' && line[position] != ' ')
            ++position;
        const std::string name = line.substr(0, position);
        if (!metricName(name)) {
            fault("bad metric name");
            continue;
        }
        std::map<std::string, std::string> labels;
        if (position < line.size() && line[position] == '{') {
            ++position;
            bool ok = true;
            while (ok && position < line.size() && line[position] != '}') {
                const size_t equals = line.find('=', position);
                if (equals == std::string::npos) {
                    ok = false;
                    break;
                }
                const std::string label = line.substr(position, equals - position);
                position = equals + 1;
                std::string value;
                if (!labelName(label) || !quotedValue(line, position, &value) ||
                    !labels.emplace(label, value).second) {
                    ok = false;
                    break;
                }
                if (position < line.size() && line[position] == ',')
                    ++position;
            }
            if (!ok || position >= line.size()) {
                fault("bad labels");
                continue;
            }
            ++position; // '}'
        }
        if (position >= line.size() || line[position] != ' ') {
            fault("no value");
            continue;
        }
        std::istringstream rest(line.substr(position + 1));
        std::string value, timestamp, extra;
        rest >> value >> timestamp >> extra;
        if (!floatValue(value))
            fault("value is no float");
        if (!timestamp.empty() &&
            (timestamp.find_first_not_of("-0123456789") != std::string::npos || !extra.empty()))
            fault("bad timestamp");

        const auto found = families.find(name);
        if (found == families.end() || found->second.type.empty()) {
            fault("sample without a TYPE line before it");
            continue;
        }
        Family& family = found->second;
        if (family.closed)
            fault("the family's samples are not one group");
        if (current != name) {
            if (!current.empty())
                families[current].closed = true;
            current = name;
        }
        family.sampled = true;
        if (family.type == "counter") {
            if (name.size() < 6 || name.compare(name.size() - 6, 6, "_total") != 0)
                fault("counter not named _total");
            if (!value.empty() && value[0] == '-')
                fault("negative counter");
        }
        std::string key = name;
        for (const auto& [label, labelValue] : labels)
            key += "\x1f" + label + "=" + labelValue;
        if (!series.insert(key).second)
            fault("the same series twice");
    }
    return faults;
}

} // namespace zavrin::test
