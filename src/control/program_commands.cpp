#include "control/program_commands.h"

#include <algorithm>
#include <iterator>

namespace zavrin::control {

namespace {

// What a settings file cannot answer: the live rows, their sessions and figures.
constexpr Command runningOnly[] = {
    Command::Start, Command::Stop, Command::Status, Command::Sessions, Command::Disconnect,
};

} // namespace

bool needsRunningProgram(Command command) {
    return std::find(std::begin(runningOnly), std::end(runningOnly), command) !=
           std::end(runningOnly);
}

QJsonObject noProgramAnswer() {
    return errorAnswer("no program is running", 3);
}

} // namespace zavrin::control
