#include "dialogs/dialog_texts.h"

namespace zavrin::dialogs {

QString textFor(const TextPair& pair, UiLanguage language) {
    return QString::fromUtf8(pick(language, pair.english, pair.german));
}

} // namespace zavrin::dialogs
