#pragma once

#include "core/operations.h"
#include "logging/ui_language.h"

#include <optional>

// The refusals of the operation commands in both languages: the window shows them in message
// boxes, the control socket gives them as the answer's text.
namespace zavrin::commandText {

inline constexpr TextPair noItemSelectedTitle{"No item selected", "Kein Einzelteil wählte vor"};
inline constexpr TextPair noItemSelected{
    "There is no currently selected port forwarding operation.",
    "Es gibt keinen z.Z. vorgewählten Portweiterleitungaktivitäten."};
inline constexpr TextPair notWhileStoppingTitle{"Not while stopping", "Nicht beim Stoppen"};
inline constexpr TextPair notWhileStarting{
    "You may not start this item while it is stopping.",
    "Sie können nicht dieses Einzelteil beginnen, während es stoppt."};
inline constexpr TextPair notWhileEditing{
    "You may not edit this item while it is stopping.",
    "Sie können nicht dieses Einzelteil redigieren, während es stoppt."};
inline constexpr TextPair notWhileDeleting{
    "You may not delete this item while it is stopping.",
    "Sie können nicht dieses Einzelteil entfernen, während es stoppt.."};
} // namespace zavrin::commandText

namespace zavrin {

// The message box a window shows for a refusal, with an error icon and an OK button. None for
// the refusals that pass without a word: every refusal of Stop except NoItemSelected, and
// NoWorker.
struct RefusalMessage {
    TextPair title;
    TextPair text;
};
std::optional<RefusalMessage> refusalMessage(OperationCommand command, Refusal refusal);

} // namespace zavrin
