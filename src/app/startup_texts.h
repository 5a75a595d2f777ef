#pragma once

#include "logging/ui_language.h"

#include <string>

// The messages of the start-up routine, in both languages.
namespace zavrin::startup_texts {

enum class Message {
    Usage,
    Hint,
    FatalNoApplication, // #4
    FatalNoModule,      // #5
    FatalNoFileName,    // #6
    SocketsFailed,
    HandOverFailed,
};

const char* text(Message message, UiLanguage language);

// The install questions, filled with the product title and version.
std::string firstInstallQuestion(UiLanguage language);
std::string reinstallQuestion(UiLanguage language);
std::string installVersionQuestion(UiLanguage language);

// Said instead of the install questions when there is no home of the user's own; `why` says
// what is wrong with it.
std::string noHomeNotice(UiLanguage language, const std::string& why);

} // namespace zavrin::startup_texts
