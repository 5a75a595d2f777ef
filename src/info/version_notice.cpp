#include "info/version_notice.h"

#include "platform/product_identity.h"
#include "platform/program_launcher.h"
#include "toolkit/toolkit.h"

namespace zavrin {

namespace {

using toolkit::Buttons;
using toolkit::Icon;

struct NoticeTexts {
    const char* errorTitle;
    const char* errorText;
    const char* latestText;
    const char* newerTitle;
    const char* newerText;
};

const NoticeTexts english{
    "Error",
    "There was an error connecting to the server:\r\n\r\n1. Make sure you are connected to the "
    "internet.\r\n2. If you have a software based firewall make sure this program is permitted "
    "to access the internet.",
    "You have the latest version of Halvernstack ZAVRIN available at this time.",
    "Version Notification",
    "There is a newer version of Halvernstack ZAVRIN available.\n    Would you like to go to the "
    "description page?",
};

const NoticeTexts german{
    "Störung",
    "Es gab eine Störung, die an den Bediener anschließt:\r\n\r\n1. Überprüfen Sie werden "
    "angeschlossen an das internet.\r\n2. Wenn Sie eine Software gegründete Brandmauer "
    "überprüfen lassen, wird dieses Programm die Erlaubnis gehabt, um das Internet zugänglich "
    "zu machen.",
    "Sie haben die neueste Version von Halvernstack ZAVRIN, das diesmal vorhanden ist.",
    "Version Mitteilung",
    "Es gibt eine neuere Version von vorhandenem Halvernstack ZAVRIN.\n    wurde Sie mögen zur "
    "Beschreibung Seite gehen?",
};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

void runVersionCheck(QWidget* owner, UiLanguage language, const UpdateServer& server,
                     ProgramLauncher& launcher) {
    const NoticeTexts& texts = language == languageEnglish ? english : german;
    toolkit::WaitCursor waiting;
    VersionCheckRequest request;
    request.server = server;
    fetchCheckDocument(request);

    if (isConnectionError(request.reply))
        toolkit::messageBox(owner, text(texts.errorText), text(texts.errorTitle), Buttons::Ok,
                            Icon::Error);
    switch (versionVerdict(request.reply)) {
    case VersionVerdict::UpToDate:
        toolkit::messageBox(owner, text(texts.latestText), text(product::title), Buttons::Ok,
                            Icon::Information);
        break;
    case VersionVerdict::NewerVersion:
        if (toolkit::messageBox(owner, text(texts.newerText), text(texts.newerTitle),
                                Buttons::YesNo, Icon::Question) == toolkit::IDYES)
            launcher.shellExecute(
                {"explorer.exe", '"' + descriptionPageAddress(server) + '"', std::string()});
        break;
    case VersionVerdict::Nothing:
        break;
    }
}

} // namespace zavrin
