#include "core/command_texts.h"

namespace zavrin {

std::optional<RefusalMessage> refusalMessage(OperationCommand command, Refusal refusal) {
    using namespace commandText;
    switch (refusal) {
    case Refusal::NoItemSelected:
        return RefusalMessage{noItemSelectedTitle, noItemSelected};
    case Refusal::NotWhileStopping:
        switch (command) {
        case OperationCommand::Edit:
            return RefusalMessage{notWhileStoppingTitle, notWhileEditing};
        case OperationCommand::Delete:
            return RefusalMessage{notWhileStoppingTitle, notWhileDeleting};
        case OperationCommand::Start:
            return RefusalMessage{notWhileStoppingTitle, notWhileStarting};
        case OperationCommand::New:
        case OperationCommand::Stop:
            return std::nullopt;
        }
        return std::nullopt;
    case Refusal::None:
    case Refusal::NotRunning:
    case Refusal::NoWorker:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zavrin
