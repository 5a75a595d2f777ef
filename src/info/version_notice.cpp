#include "info/version_notice.h"

#include "info/info_texts.h"
#include "platform/product_identity.h"
#include "platform/program_launcher.h"
#include "toolkit/toolkit.h"

namespace zavrin {

namespace {

using toolkit::Buttons;
using toolkit::Icon;

} // namespace

void runVersionCheck(QWidget* owner, UiLanguage language, const UpdateServer& server,
                     ProgramLauncher& launcher) {
    namespace texts = info::versionNoticeText;
    const auto text = [language](const TextPair& pair) { return toolkit::textFor(pair, language); };
    toolkit::WaitCursor waiting;
    VersionCheckRequest request;
    request.server = server;
    fetchCheckDocument(request);

    if (isConnectionError(request.reply))
        toolkit::messageBox(owner, text(texts::errorText), text(texts::errorTitle), Buttons::Ok,
                            Icon::Error);
    switch (versionVerdict(request.reply)) {
    case VersionVerdict::UpToDate:
        toolkit::messageBox(owner, text(texts::latest), QString::fromUtf8(product::title),
                            Buttons::Ok, Icon::Information);
        break;
    case VersionVerdict::NewerVersion:
        if (toolkit::messageBox(owner, text(texts::newer), text(texts::newerTitle), Buttons::YesNo,
                                Icon::Question) == toolkit::IDYES)
            launcher.shellExecute(
                {"explorer.exe", '"' + descriptionPageAddress(server) + '"', std::string()});
        break;
    case VersionVerdict::Nothing:
        break;
    }
}

} // namespace zavrin
