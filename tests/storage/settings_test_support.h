#pragma once

#include "engine/forwarding_operation.h"
#include "storage/settings_file.h"
#include "support/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace zavrin::test {

// Answers the load's questions as scripted and records every step in order:
// "language", "message A" (B, C), "question D".
class ScriptedLoadUi : public SettingsLoadUi {
public:
    std::vector<UiLanguage> languages{languageEnglish};
    bool loadAnyway = false;
    std::vector<std::string> steps;
    std::vector<UiLanguage> messageLanguages;

    UiLanguage askLanguage() override {
        steps.push_back("language");
        const UiLanguage chosen = languages[std::min(m_nextLanguage, languages.size() - 1)];
        ++m_nextLanguage;
        return chosen;
    }
    void showMessage(SettingsMessage which, UiLanguage language) override {
        static const char* const names[] = {"message A", "message B", "message C"};
        steps.push_back(names[static_cast<int>(which)]);
        messageLanguages.push_back(language);
    }
    bool askLoadAnyway(UiLanguage language) override {
        steps.push_back("question D");
        messageLanguages.push_back(language);
        return loadAnyway;
    }

private:
    size_t m_nextLanguage = 0;
};

// A TCP operation on 127.0.0.1:localPort toward 127.0.0.1:remotePort, stored with the running
// mark a previous run left, so that the program starts it again.
inline std::unique_ptr<ForwardingOperation> runningTcpOperation(uint16_t localPort,
                                                                uint16_t remotePort) {
    auto operation = std::make_unique<ForwardingOperation>();
    operation->protocol = protocolTcp;
    operation->localInterfaceText = "127.0.0.1";
    operation->localAddress = loopback();
    operation->localPort = localPort;
    operation->remoteHost = "127.0.0.1";
    operation->remotePort = remotePort;
    operation->storedRunning = true;
    return operation;
}

} // namespace zavrin::test
