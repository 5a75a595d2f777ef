#include "storage/filter_profile_file.h"

#include "engine/blank_text.h"
#include "platform/atomic_file.h"
#include "storage/binary_io.h"
#include "storage/file_bytes.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace zavrin {
namespace {

constexpr std::string_view fileTag = makerFileTag;
constexpr const char* kindName = "Halvernstack Filter Profile";
constexpr uint32_t versionMajor = 1;
constexpr uint32_t versionMinor = 0;
constexpr size_t reservedSize = reservedHeadSize;
constexpr int32_t allowSection = 0;
constexpr int32_t blockSection = 1;
constexpr size_t entrySize = 8;
constexpr std::string_view rowSeparator = " - ";

// The two addresses of a row, in the classic inet_addr forms (an unreadable part gives the
// all-ones address, as inet_addr does).
IpRange parseRow(const std::string& row) {
    const size_t separator = row.find(rowSeparator);
    const std::string fromText = row.substr(0, separator);
    const std::string toText = separator == std::string::npos
                                   ? std::string()
                                   : row.substr(separator + rowSeparator.size());
    return IpRange{::inet_addr(fromText.c_str()), ::inet_addr(toText.c_str())};
}

std::string formatRow(const IpRange& range) {
    unsigned char from[4];
    unsigned char to[4];
    std::memcpy(from, &range.from, sizeof from);
    std::memcpy(to, &range.to, sizeof to);
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u - %u.%u.%u.%u", from[0], from[1], from[2],
                  from[3], to[0], to[1], to[2], to[3]);
    return text;
}

void writeSection(ByteWriter& out, int32_t type, const FilterRows& rows) {
    out.i32(type);
    out.i32(static_cast<int32_t>(rows.size() * entrySize));
    for (const std::string& row : rows) {
        const IpRange range = parseRow(row);
        out.address(range.from);
        out.address(range.to);
    }
}

// A field that the classic reader takes with one read call: the bytes that are there, up to
// `size`, the rest left zero. `got` tells whether at least one byte was there.
uint32_t readPartial32(ByteReader& in, bool& got) {
    const std::string_view bytes = in.takeAtMost(4);
    got = !bytes.empty();
    char four[4] = {0, 0, 0, 0};
    std::memcpy(four, bytes.data(), bytes.size());
    return littleEndian32(std::string_view(four, 4));
}

FilterProfileProblem readHeader(ByteReader& in) {
    const std::string_view tag = in.takeAtMost(fileTag.size());
    if (tag.empty())
        return FilterProfileProblem::NotValid;
    if (tag != fileTag)
        return FilterProfileProblem::NotHalvernstack;

    bool got = false;
    const auto nameLength = static_cast<int32_t>(readPartial32(in, got));
    std::string_view name;
    if (got) {
        // Room for the name is obtained before the file is read any further, so whether it can
        // be had depends on the length alone: a negative length, or one above the 1 MiB the
        // program sets aside for a name at most (far beyond any real one), is that failure,
        // however long the file is.
        constexpr uint32_t largestNameRoom = 1u << 20;
        if (nameLength < 0 || static_cast<uint32_t>(nameLength) > largestNameRoom)
            return FilterProfileProblem::AllocationError;
        // A length beyond the file then gets what the file still holds (and none at all is the
        // misformatted name); nothing is set aside for bytes that are not there.
        name = in.takeAtMost(static_cast<size_t>(nameLength));
        if (name.empty())
            return FilterProfileProblem::Misformatted;
        name = name.substr(0, name.find('\0'));
    }
    if (name.size() != std::string_view(kindName).size() ||
        ::strncasecmp(name.data(), kindName, name.size()) != 0)
        return FilterProfileProblem::NotFilterProfile;

    const uint32_t major = readPartial32(in, got);
    bool gotMinor = false;
    const uint32_t minor = readPartial32(in, gotMinor);
    if (!got)
        return FilterProfileProblem::CorruptProfile;
    if (major != versionMajor || minor != versionMinor)
        return FilterProfileProblem::UnsupportedVersion;
    if (in.takeAtMost(reservedSize).empty())
        return FilterProfileProblem::CorruptProfile;
    return FilterProfileProblem::None;
}

// Reads the entries of one list section; false when the file ends inside it.
bool readEntries(ByteReader& in, size_t count, FilterRows& rows) {
    for (size_t i = 0; i < count; ++i) {
        IpRange range;
        if (!in.address(range.from) || !in.address(range.to))
            return false;
        if (hostOrder(range.from) > hostOrder(range.to))
            std::swap(range.from, range.to);
        // A range touching 0.0.0.0 cannot live in a filter list (its zero would end the list and
        // silently drop every later range), and the Add buttons refuse it too.
        if (range.from == 0)
            continue;
        rows.push_back(formatRow(range));
    }
    return true;
}

void readSections(ByteReader& in, FilterProfileRows& rows) {
    for (;;) {
        int32_t type = 0;
        int32_t length = 0;
        if (!in.i32(type) || !in.i32(length) || length < 0)
            return;
        const auto size = static_cast<size_t>(length);
        if (type == allowSection || type == blockSection) {
            FilterRows& target = type == allowSection ? rows.allowRows : rows.blockRows;
            if (!readEntries(in, size / entrySize, target))
                return;
        } else if (!in.skip(size)) {
            return;
        }
    }
}

// Remembers the chosen file's folder; done before the file is opened, so it holds even when the
// file is then refused.
std::string chooseProfileFile(AppSettings& settings, FilterProfileUi& ui, FileDialogMode mode) {
    std::string path = ui.chooseFile(
        mode, filterProfileFileFilter(settings.language), filterProfileExtension,
        isBlank(settings.filterProfileDir) ? std::string() : settings.filterProfileDir);
    const size_t slash = path.rfind('/');
    if (!path.empty() && slash != std::string::npos)
        settings.filterProfileDir = path.substr(0, slash + 1);
    return path;
}

} // namespace

namespace {

// The texts of the filter profile files: file choice, messages of the load and the save.
namespace profileText {
constexpr TextPair fileFilter{"KLYT Files (*.KLYT)|*.KLYT|All Files (*.*)|*.*||",
                              "KLYT Dateien (*.KLYT)|*.KLYT|Alle Dateien (*.*)|*.*||"};
constexpr TextPair notValid{"The chosen file is not valid, or is corrupt.",
                            "Die gewählte Datei ist unzulässig, oder ist verdorben."};
constexpr TextPair notHalvernstack{
    "The chosen file is not a Halvernstack saved file.",
    "Die gewählte Datei ist nicht eine Halvernstack gespeicherte Datei."};
constexpr TextPair allocationError{
    "There was an allocation error, the file may be corrupt or misformatted.",
    "Es gab eine Verteilung Störung, kann die Datei verdorben sein oder formatierte falsch."};
constexpr TextPair misformatted{"The file may be corrupt or misformatted.",
                                "Kann die Datei verdorben sein oder formatierte falsch."};
constexpr TextPair notFilterProfile{"The chosen file is not a Halvernstack Filter Profile.",
                                    "Die gewählte Datei ist nicht ein Halvernstack Filter-Profil."};
constexpr TextPair corruptProfile{
    "The chosen file is a corrupt Halvernstack Filter Profile.",
    "Die gewählte Datei ist ein verdorbenes Halvernstack Filter-Profil."};
constexpr TextPair unsupportedVersion{
    "The chosen file is a Halvernstack Filter Profile. This profile can not be used because it "
    "is of an unsupported version.",
    "Die gewählte Datei ist ein Halvernstack Filter-Profil. Dieses Profil kann nicht verwendet "
    "werden, weil es von einer ungestützten Version ist."};
constexpr TextPair cannotCreate{
    "Halvernstack ZAVRIN was unable to create/open the file.",
    "Halvernstack ZAVRIN war, nicht imstande zu verursachen/öffnet die Datei."};
constexpr TextPair cannotOpen{"Halvernstack ZAVRIN was unable to open the file.",
                              "Halvernstack ZAVRIN war nicht imstande, die Datei zu last."};
constexpr TextPair errorTitle{"Error", "Störung"};
} // namespace profileText

} // namespace

const char* filterProfileFileFilter(UiLanguage language) {
    return textOf(profileText::fileFilter, language);
}

const char* filterProfileProblemText(FilterProfileProblem problem, UiLanguage language) {
    switch (problem) {
    case FilterProfileProblem::None:
        return "";
    case FilterProfileProblem::NotValid:
        return textOf(profileText::notValid, language);
    case FilterProfileProblem::NotHalvernstack:
        return textOf(profileText::notHalvernstack, language);
    case FilterProfileProblem::AllocationError:
        return textOf(profileText::allocationError, language);
    case FilterProfileProblem::Misformatted:
        return textOf(profileText::misformatted, language);
    case FilterProfileProblem::NotFilterProfile:
        return textOf(profileText::notFilterProfile, language);
    case FilterProfileProblem::CorruptProfile:
        return textOf(profileText::corruptProfile, language);
    case FilterProfileProblem::UnsupportedVersion:
        break;
    }
    return textOf(profileText::unsupportedVersion, language);
}

std::string encodeFilterProfile(const FilterProfileRows& rows) {
    ByteWriter out;
    out.fileHead(kindName, versionMajor, versionMinor);
    writeSection(out, allowSection, rows.allowRows);
    writeSection(out, blockSection, rows.blockRows);
    return out.take();
}

FilterProfileReadResult decodeFilterProfile(std::string_view bytes) {
    FilterProfileReadResult result;
    ByteReader in(bytes);
    result.problem = readHeader(in);
    if (result.problem == FilterProfileProblem::None)
        readSections(in, result.rows);
    return result;
}

bool saveFilterProfile(AppSettings& settings, FilterProfileUi& ui, const FilterProfileRows& rows) {
    const std::string path = chooseProfileFile(settings, ui, FileDialogMode::Save);
    if (path.empty())
        return false;
    if (!writeFileAtomically(path, encodeFilterProfile(rows), 0644, ExistingFile::Update)) {
        ui.showError(textOf(profileText::cannotCreate, settings.language),
                     textOf(profileText::errorTitle, settings.language));
        return false;
    }
    return true;
}

bool loadFilterProfile(AppSettings& settings, FilterProfileUi& ui, FilterProfileRows& rows) {
    const std::string path = chooseProfileFile(settings, ui, FileDialogMode::Open);
    if (path.empty())
        return false;
    const Result<std::string> bytes = readWholeFile(path);
    if (!bytes) {
        ui.showError(textOf(profileText::cannotOpen, settings.language),
                     textOf(profileText::errorTitle, settings.language));
        return false;
    }
    FilterProfileReadResult result = decodeFilterProfile(*bytes);
    if (result.problem != FilterProfileProblem::None) {
        ui.showInformation(filterProfileProblemText(result.problem, settings.language));
        return false;
    }
    rows = std::move(result.rows);
    return true;
}

} // namespace zavrin
