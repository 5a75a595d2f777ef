#include "storage/settings_file.h"

#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/link_rule.h"
#include "storage/binary_io.h"
#include "storage/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <strings.h>

namespace zavrin {
namespace {

constexpr std::string_view fileTag = makerFileTag;
constexpr const char* productName = "Halvernstack ZAVRIN";
constexpr uint32_t versionMajor = 1;
constexpr uint32_t versionMinor = 0;
constexpr const char* versionText = "1.0";
constexpr size_t reservedSize = reservedHeadSize;

// The settings-file codecs the field table names.
namespace fileCodec {
struct flag {};
struct u16 {};
struct u32 {};
struct i32 {};
struct text {};
struct addressList {};
// A field the record has no room for: not written, and its default when read.
struct none {};
} // namespace fileCodec

void writeField(ByteWriter& out, fileCodec::flag, bool value) {
    out.flag(value);
}
void writeField(ByteWriter& out, fileCodec::u16, uint16_t value) {
    out.u16(value);
}
void writeField(ByteWriter& out, fileCodec::u32, uint32_t value) {
    out.u32(value);
}
void writeField(ByteWriter& out, fileCodec::i32, int32_t value) {
    out.i32(value);
}
void writeField(ByteWriter& out, fileCodec::text, const std::string& value) {
    out.text(value);
}
void writeField(ByteWriter& out, fileCodec::addressList, const std::optional<FilterList>& list) {
    out.addressList(list);
}
template <typename Value> void writeField(ByteWriter&, fileCodec::none, const Value&) {}

bool readField(ByteReader& in, fileCodec::flag, bool& value) {
    return in.flag(value);
}
bool readField(ByteReader& in, fileCodec::u16, uint16_t& value) {
    return in.u16(value);
}
bool readField(ByteReader& in, fileCodec::u32, uint32_t& value) {
    return in.u32(value);
}
bool readField(ByteReader& in, fileCodec::i32, int32_t& value) {
    return in.i32(value);
}
bool readField(ByteReader& in, fileCodec::text, std::string& value) {
    return in.text(value);
}
bool readField(ByteReader& in, fileCodec::addressList, std::optional<FilterList>& list) {
    FilterList read;
    if (!in.addressList(read))
        return false;
    list = std::move(read);
    return true;
}
template <typename Value> bool readField(ByteReader&, fileCodec::none, Value&) {
    return true;
}

// The record holds the table's fields in its order, with the two running marks after the
// protocol and the resolved local address after the interface text.
void writeOperation(ByteWriter& out, const ForwardingOperation& operation) {
#define ZAVRIN_WRITE_FIELD(Tag, name, Stored, Input, fallback, file, ...)                          \
    writeField(out, fileCodec::file{}, operation.name);                                            \
    if (OperationField::Tag == OperationField::Protocol) {                                         \
        out.flag(operation.storedRunning);                                                         \
        out.flag(operation.storedStarting);                                                        \
    }                                                                                              \
    if (OperationField::Tag == OperationField::LocalInterface)                                     \
        out.address(operation.localAddress);
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_WRITE_FIELD)
#undef ZAVRIN_WRITE_FIELD
}

// Reads one record into `operation`; false at the first field that does not fit.
bool readOperation(ByteReader& in, ForwardingOperation& operation) {
#define ZAVRIN_READ_FIELD(Tag, name, Stored, Input, fallback, file, ...)                           \
    if (!readField(in, fileCodec::file{}, operation.name))                                         \
        return false;                                                                              \
    if (OperationField::Tag == OperationField::Protocol &&                                         \
        !(in.flag(operation.storedRunning) && in.flag(operation.storedStarting)))                  \
        return false;                                                                              \
    if (OperationField::Tag == OperationField::LocalInterface &&                                   \
        !in.address(operation.localAddress))                                                       \
        return false;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_READ_FIELD)
#undef ZAVRIN_READ_FIELD
    return true;
}

bool readWindowAndColumns(ByteReader& in, AppSettings& settings) {
    WindowRect& rect = settings.windowRect;
    if (!(in.u8(settings.reservedByte) && in.text(settings.reservedText) && in.i32(rect.left) &&
          in.i32(rect.top) && in.i32(rect.right) && in.i32(rect.bottom) &&
          in.i32(settings.windowMaximized)))
        return false;
    for (int32_t& order : settings.columnOrder)
        if (!in.i32(order))
            return false;
    for (int32_t& width : settings.columnWidths)
        if (!in.i32(width))
            return false;
    return true;
}

bool readOperations(ByteReader& in, AppSettings& settings) {
    int32_t storedCount = 0;
    if (!in.i32(storedCount))
        return false;
    for (int32_t i = 0; i < storedCount; ++i) {
        auto operation = std::make_unique<ForwardingOperation>();
        if (!readOperation(in, *operation))
            return false;
        if (operation->storedRunning)
            ++settings.runningAtLoad;
        settings.operations.push_back(std::move(operation));
        settings.operationCount = static_cast<int32_t>(settings.operations.size());
    }
    return true;
}

bool readTail(ByteReader& in, AppSettings& settings) {
    if (!(in.text(settings.newLocalInterfaceText) && in.text(settings.newRemoteHost) &&
          in.flag(settings.newBounce) && in.flag(settings.newProtocolTcp) &&
          in.flag(settings.newProtocolUdp) && in.u16(settings.newLocalPort) &&
          in.u16(settings.newRemotePort) && in.i32(settings.newMaxSessions) &&
          in.i32(settings.newUdpTimeoutMs) && in.flag(settings.showTrayIcon) &&
          in.flag(settings.trayOnlyWhenMinimized) && in.flag(settings.hideTaskbarButton) &&
          in.flag(settings.showBitsPerSecond) && in.flag(settings.newForwardIcmp) &&
          in.text(settings.resolverText) && in.text(settings.allowFromText) &&
          in.text(settings.blockFromText) && in.text(settings.allowToText) &&
          in.text(settings.blockToText) && in.i32(settings.restartPolicy) &&
          in.flag(settings.agreementAccepted)))
        return false;
    LoggingSettings& logging = settings.logging;
    std::lock_guard lock(logging.loggingLock);
    return in.flag(logging.enabled) && in.text(logging.dateTimeFormat) &&
           in.text(logging.logFilePath) && in.text(logging.entryFormat) &&
           in.u32(logging.flushIntervalSeconds) && in.text(settings.filterProfileDir) &&
           in.text(settings.logFileDir) && in.i32(settings.helpTopic) &&
           in.flag(logging.skipBlocked) && in.flag(settings.startMinimized) &&
           in.flag(settings.minimizeOnClose) && in.flag(settings.trayQuestionShown);
}

// Reads the body. Fields are set to their defaults first, so whatever a file that ends early
// does not reach still holds a valid value; the column widths and the log entry format follow
// the stored language once it is known.
void readBody(ByteReader& in, AppSettings& settings) {
    applyDefaultSettings(settings);
    if (!in.skip(reservedSize) || !in.i32(settings.language))
        return;
    settings.columnWidths = defaultColumnWidths(settings.language);
    {
        std::lock_guard lock(settings.logging.loggingLock);
        settings.logging.entryFormat = defaultEntryFormat(settings.language);
    }
    if (!readWindowAndColumns(in, settings) || !readOperations(in, settings))
        return;
    readTail(in, settings);
}

void useDefaults(AppSettings& settings, SettingsLoadUi& ui) {
    settings.language = ui.askLanguage();
    applyDefaultSettings(settings);
}

// A check of the header that failed after the language was first asked: tell why, then start
// over with the defaults.
void rejectFile(AppSettings& settings, SettingsLoadUi& ui, SettingsMessage message) {
    settings.language = ui.askLanguage();
    ui.showMessage(message, settings.language);
    useDefaults(settings, ui);
}

} // namespace

namespace {

// The messages of the settings load.
namespace settingsText {
constexpr TextPair notOfThisProgram{
    "The saved settings file is not of this program, default settings will be used.",
    "Die gespeicherten Einstellungen, die Datei nicht von diesem Programm, Standardannahmen ist, "
    "werden benutzt."};
constexpr TextPair notOfHalvernstack{
    "The saved settings file is not of Halvernstack Software, default settings will be used.",
    notOfThisProgram.german};
constexpr TextPair notSettingsFile{
    "The saved settings file is either not of this program, or is not a saved settings file, "
    "default settings will be used.",
    "Die Datei, welche die gespeicherten Einstellungen enthält, ist entweder von einem anderen "
    "Halvernstack Programm oder wird nicht gebildet, um Programmeinstellungen zu speichern, die "
    "Default-Werte wird verwendet."};
constexpr TextPair loadAnyway{
    "The saved settings file is not of this version, load anyway?",
    "Die gespeicherte Einstellungen Datei ist nicht von dieser Version, Last irgendwie?"};
constexpr TextPair loadAnywayTitle{"Load anyway?", "Last irgendwie?"};
} // namespace settingsText

} // namespace

const char* settingsMessageText(SettingsMessage which, UiLanguage language) {
    switch (which) {
    case SettingsMessage::NotOfThisProgram:
        return textOf(settingsText::notOfThisProgram, language);
    case SettingsMessage::NotOfHalvernstack:
        return textOf(settingsText::notOfHalvernstack, language);
    case SettingsMessage::NotSettingsFile:
        break;
    }
    return textOf(settingsText::notSettingsFile, language);
}

const char* loadAnywayText(UiLanguage language) {
    return textOf(settingsText::loadAnyway, language);
}

const char* loadAnywayTitle(UiLanguage language) {
    return textOf(settingsText::loadAnywayTitle, language);
}

std::string defaultSettingsPath() {
    return settingsPathFor(executablePath());
}

OperationRows operationRowsOf(const AppSettings& settings) {
    OperationRows rows;
    for (const auto& operation : settings.operations)
        rows.push_back(operation.get());
    return rows;
}

std::string encodeSettings(const AppSettings& settings) {
    return encodeSettings(settings, operationRowsOf(settings));
}

std::string encodeSettings(const AppSettings& settings, const OperationRows& operations) {
    ByteWriter out;
    out.fileHead(productName, versionMajor, versionMinor);

    out.i32(settings.language);
    out.u8(settings.reservedByte);
    out.text(settings.reservedText);
    out.i32(settings.windowRect.left);
    out.i32(settings.windowRect.top);
    out.i32(settings.windowRect.right);
    out.i32(settings.windowRect.bottom);
    out.i32(settings.windowMaximized);
    for (int32_t order : settings.columnOrder)
        out.i32(order);
    for (int32_t width : settings.columnWidths)
        out.i32(width);
    // The count always matches the records written, so a reader never stops early on a record
    // that is not there.
    out.i32(static_cast<int32_t>(operations.size()));
    for (const ForwardingOperation* operation : operations)
        writeOperation(out, *operation);

    out.text(settings.newLocalInterfaceText);
    out.text(settings.newRemoteHost);
    out.flag(settings.newBounce);
    out.flag(settings.newProtocolTcp);
    out.flag(settings.newProtocolUdp);
    out.u16(settings.newLocalPort);
    out.u16(settings.newRemotePort);
    out.i32(settings.newMaxSessions);
    out.i32(settings.newUdpTimeoutMs);
    out.flag(settings.showTrayIcon);
    out.flag(settings.trayOnlyWhenMinimized);
    out.flag(settings.hideTaskbarButton);
    out.flag(settings.showBitsPerSecond);
    out.flag(settings.newForwardIcmp);
    out.text(settings.resolverText);
    out.text(settings.allowFromText);
    out.text(settings.blockFromText);
    out.text(settings.allowToText);
    out.text(settings.blockToText);
    out.i32(settings.restartPolicy);
    out.flag(settings.agreementAccepted);

    const LoggingSettings& logging = settings.logging;
    const LogFormats formats = copyFormats(logging);
    out.flag(logging.enabled);
    out.text(formats.dateTimeFormat);
    out.text(copyLogFilePath(logging));
    out.text(formats.entryFormat);
    out.u32(logging.flushIntervalSeconds);
    out.text(settings.filterProfileDir);
    out.text(settings.logFileDir);
    out.i32(settings.helpTopic);
    out.flag(logging.skipBlocked);
    out.flag(settings.startMinimized);
    out.flag(settings.minimizeOnClose);
    out.flag(settings.trayQuestionShown);
    return out.take();
}

void decodeSettings(AppSettings& settings, SettingsLoadUi& ui, std::string_view bytes) {
    discardOperations(settings);

    ByteReader in(bytes);
    std::string_view tag;
    if (!in.raw(fileTag.size(), tag))
        return rejectFile(settings, ui, SettingsMessage::NotOfThisProgram);
    if (tag != fileTag)
        return rejectFile(settings, ui, SettingsMessage::NotOfHalvernstack);
    std::string name;
    if (!in.text(name) || ::strcasecmp(name.c_str(), productName) != 0)
        return rejectFile(settings, ui, SettingsMessage::NotSettingsFile);

    uint32_t major = 0;
    uint32_t minor = 0;
    std::string version;
    if (in.u32(major) && in.u32(minor)) {
        char formatted[24];
        std::snprintf(formatted, sizeof formatted, "%u.%u", major, minor);
        version = formatted;
    }
    if (version != versionText) {
        settings.language = ui.askLanguage();
        if (!ui.askLoadAnyway(settings.language))
            return useDefaults(settings, ui);
    }
    readBody(in, settings);
}

std::string settingsLockPath(const std::string& settingsPath) {
    return settingsPath + ".lock";
}

SettingsLock takeSettingsLock(const std::string& settingsPath, std::chrono::milliseconds wait,
                              FileLock::Create create) {
    SettingsLock taken;
    std::string file = settingsPath;
    taken.link = followLinksAsKernelWould(file);
    taken.lockPath = settingsLockPath(taken.link ? file : settingsPath);
    if (taken.link)
        taken.lock = FileLock::take(taken.lockPath, wait, create);
    return taken;
}

bool saveSettings(const AppSettings& settings, const std::string& path) {
    return saveSettings(settings, operationRowsOf(settings), path);
}

bool saveSettings(const AppSettings& settings, const OperationRows& operations,
                  const std::string& path) {
    return writeSettingsFile(settings, operations, path).ok();
}

SysResult writeSettingsFile(const AppSettings& settings, const OperationRows& operations,
                            const std::string& path) {
    const std::string target = path.empty() ? defaultSettingsPath() : path;
    if (settings.settingsFileKept)
        // This run could not lock the file for writing; its owner's file stays as it is.
        return SysResult::failure("lock", settingsLockPath(target), EACCES);
    if (target.empty())
        return SysResult::failure("executable path", {}, ENOENT);
    return writeFileAtomically(target, encodeSettings(settings, operations), 0644,
                               ExistingFile::Update);
}

bool writeNewSettingsFile(const AppSettings& settings, const std::string& path) {
    return !path.empty() &&
           writeFileAtomically(path, encodeSettings(settings), 0644, ExistingFile::Replace).ok();
}

void loadSettings(AppSettings& settings, SettingsLoadUi& ui, const std::string& path) {
    std::string source = path.empty() ? defaultSettingsPath() : path;
    if (source.empty() || !followLinksAsKernelWould(source))
        return useDefaults(settings, ui);
    const Result<std::string> bytes = readWholeFile(source, FinalLink::NotFollowed);
    if (!bytes)
        return useDefaults(settings, ui);
    decodeSettings(settings, ui, *bytes);
}

} // namespace zavrin
