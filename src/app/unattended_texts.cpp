#include "app/unattended_texts.h"

#include <atomic>

namespace zavrin::unattended_texts {

namespace {

std::atomic<UiLanguage> inUse{languageEnglish};

std::string filled(const char* pattern, const std::string& first, const std::string& second = {}) {
    std::string out = pattern;
    for (const std::string* value : {&first, &second}) {
        const size_t at = out.find("%s");
        if (at == std::string::npos)
            break;
        out.replace(at, 2, *value);
    }
    return out;
}

} // namespace

void useLanguage(UiLanguage language) {
    inUse.store(language);
}

UiLanguage languageInUse() {
    return inUse.load();
}

std::string defaultsTaken(const std::string& path, UiLanguage language) {
    return filled(language == languageGerman
                      ? "zavrin: keine verwendbaren Einstellungen in %s: das Programm startet mit "
                        "den deutschen Standardeinstellungen und speichert sie dort"
                      : "zavrin: no usable settings in %s: the program starts with the English "
                        "defaults and saves them there",
                  path);
}

const char* agreementNeedsDisplay(UiLanguage language) {
    return language == languageGerman
               ? "zavrin: die Lizenzvereinbarung braucht eine Anzeige; mit -noinstall läuft das "
                 "Programm ohne Installation"
               : "zavrin: the license agreement needs a display; with -noinstall the program "
                 "runs without installing";
}

const char* uninstallerNeedsDisplay(UiLanguage language) {
    return language == languageGerman
               ? "zavrin: die Deinstallation braucht eine Anzeige; nichts wurde entfernt"
               : "zavrin: the uninstaller needs a display; nothing was removed";
}

std::string settingsInUse(const std::string& path, UiLanguage language) {
    return filled(language == languageGerman
                      ? "Eine andere laufende Kopie des Programms verwendet die Einstellungsdatei "
                        "%s. Diese Kopie startet nicht, damit sie deren Einstellungen nicht "
                        "überschreibt."
                      : "Another running copy of the program uses the settings file %s. This "
                        "copy does not start, so that it cannot overwrite that copy's settings.",
                  path);
}

std::string settingsKept(const std::string& path, const std::string& reason, UiLanguage language) {
    return filled(language == languageGerman
                      ? "zavrin: diese Kopie darf die Einstellungsdatei %s nicht sperren (%s); "
                        "sie läuft, ändert die Datei aber nicht"
                      : "zavrin: this copy may not lock the settings file %s (%s); it runs, but "
                        "leaves that file unchanged",
                  path, reason);
}

std::string settingsRefused(const std::string& path, const std::string& reason,
                            UiLanguage language) {
    return filled(language == languageGerman
                      ? "zavrin: die Einstellungsdatei %s wird nicht verwendet (%s); diese Kopie "
                        "startet nicht"
                      : "zavrin: the settings file %s is not used (%s); this copy does not start",
                  path, reason);
}

const char* hangupIgnored(UiLanguage language) {
    return language == languageGerman
               ? "zavrin: SIGHUP ignoriert: der Dienst läuft weiter und liest keine "
                 "Einstellungen neu; Vorgänge ändert zavrinctl"
               : "zavrin: SIGHUP ignored: the service runs on and reads no settings again; "
                 "zavrinctl changes its operations";
}

} // namespace zavrin::unattended_texts
