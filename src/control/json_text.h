#pragma once

#include <string>

#include <QLatin1StringView>
#include <QString>

// The two conversions every JSON answer and request is written with.
namespace zavrin::control::json {

// A key of a JSON object, from the literal naming it.
inline QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

// A value of a JSON object, from UTF-8 text.
inline QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace zavrin::control::json
