// A settings file may be damaged or planted: the reader must never read outside the buffer or
// allocate from a stored length, and whatever it reads must write back to a file that reads the
// same again.

#include "storage/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Says Yes to "load anyway", so that files of other versions reach the body reader too.
class AnsweringUi : public zavrin::SettingsLoadUi {
public:
    zavrin::UiLanguage askLanguage() override { return m_next++ % 2; }
    void showMessage(zavrin::SettingsMessage, zavrin::UiLanguage) override {}
    bool askLoadAnyway(zavrin::UiLanguage) override { return true; }

private:
    int m_next = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-sized copy, so that the address sanitizer sees a read one byte past the end.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    AnsweringUi ui;
    zavrin::AppSettings settings;
    zavrin::decodeSettings(settings, ui, bytes);
    if (settings.operationCount != static_cast<int32_t>(settings.operations.size()))
        std::abort();

    const std::string written = zavrin::encodeSettings(settings);
    zavrin::AppSettings again;
    zavrin::decodeSettings(again, ui, written);
    if (zavrin::encodeSettings(again) != written)
        std::abort();
    return 0;
}
