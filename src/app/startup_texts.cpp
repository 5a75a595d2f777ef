#include "app/startup_texts.h"

#include "platform/product_identity.h"

#include <array>
#include <string_view>

namespace zavrin::startup_texts {

namespace {

// Fills each "%s" in turn; the texts hold no other conversions.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
            value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// By `Message`, in its order.
constexpr std::array<TextPair, 7> messages = {{
    {"Current available command line options:\r\n\r\n"
     "-uninstall  Runs the un-installation system.\r\n"
     "-noinstall  Runs the program without asking to install (does not require the program to be "
     "installed).\r\n"
     "-help / -?  Displays this message.\r\n"
     "-english  English program interface.\r\n"
     "-deutsch  German program interface.\r\n"
     "-start_minimized  Begin program minimized.",
     "Vorhandene Wahlen Linie Befehl des Stromes:\r\n\r\n"
     "-uninstall  Läßt das Uninstallation System laufen.\r\n"
     "-noinstall  Läßt das Programm laufen, ohne zu bitten anzubringen (erfordert nicht das "
     "Programm angebracht zu werden).\r\n"
     "-help / -?  Zeigt diese Anzeige an.\r\n"
     "-english  Englische Programmschnittstelle.\r\n"
     "-deutsch  Deutscher Programmschnittstelle.\r\n"
     "-start_minimized  Fangen Sie das minimierte Programm an."},
    {"To see available command options, use -help",
     "zum der vorhandenen Befehl Wahlen zu sehen, verwenden -help"},
    {"Fatal-initialization error #4", "Tödlich-Initialisierung Störung #4"},
    {"Fatal-initialization error #5", "Tödlich-Initialisierung Störung #5"},
    {"Fatal-initialization error #6", "Tödlich-Initialisierung Störung #6"},
    {"WSAStartup() error", "WSAStartup() Störung"},
    {"Unable to execute installed program, will now execute self contained program.",
     "Nicht imstande, angebrachtes Programm durchzuführen, führt jetzt selbständiges Programm "
     "durch."},
}};
static_assert(static_cast<size_t>(Message::HandOverFailed) + 1 == messages.size());

// The install questions; %s are filled in turn.
constexpr TextPair firstInstall{
    "Would you like to install %s %s?\r\n\r\n"
    "Yes - Continue to installation.\r\n\r\n"
    "No - Run self contained program without installing.\r\n\r\n"
    "Cancel - Obvious.\r\n",
    "Wollen Sie %s %s installieren?\r\n\r\n"
    "Ja (Yes) - Weiter zur Installation.\r\n\r\n"
    "Nein (No) - Programm starten, jedoch ohne es zu installieren.\r\n\r\n"
    "Abbrechen (Cancel) - Offensichtlich.\r\n"};
constexpr TextPair reinstall{"Would you like to re-install %s %s?",
                             "Wollen Sie %s %s installieren?"};
constexpr TextPair installVersion{"Would you like to install version %s of %s?",
                                  "Wollen Sie Version %s von %s installieren?"};

} // namespace

const char* text(Message message, UiLanguage language) {
    const auto index = static_cast<size_t>(message);
    return index < messages.size() ? textOf(messages[index], language) : "";
}

std::string firstInstallQuestion(UiLanguage language) {
    return format(textOf(firstInstall, language), {product::title, product::versionText});
}

std::string reinstallQuestion(UiLanguage language) {
    return format(textOf(reinstall, language), {product::title, product::versionText});
}

std::string installVersionQuestion(UiLanguage language) {
    return format(textOf(installVersion, language), {product::versionText, product::title});
}

namespace {

constexpr TextPair noHome{
    "There is no home folder of your own (%s), so Halvernstack ZAVRIN neither installs itself nor "
    "looks for an installed copy: both would be kept where other users could change them. It "
    "runs from here now.",
    "Es gibt kein eigenes Benutzerverzeichnis (%s), daher wird Halvernstack ZAVRIN weder "
    "installiert noch nach einer installierten Kopie gesucht: Beides läge dort, wo andere "
    "Benutzer es ändern könnten. Das Programm läuft jetzt von hier aus."};

} // namespace

std::string noHomeNotice(UiLanguage language, const std::string& why) {
    return format(textOf(noHome, language), {why});
}

} // namespace zavrin::startup_texts
