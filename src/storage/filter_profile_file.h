#pragma once

#include "logging/ui_language.h"
#include "storage/app_settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace zavrin {

// Rows of a filter list control, top row first, each "%u.%u.%u.%u - %u.%u.%u.%u".
using FilterRows = std::vector<std::string>;

struct FilterProfileRows {
    FilterRows allowRows;
    FilterRows blockRows;

    bool operator==(const FilterProfileRows&) const = default;
};

enum class FileDialogMode { Open, Save };

// What the profile buttons need from the filter dialog; every box is owned by that dialog.
class FilterProfileUi {
public:
    virtual ~FilterProfileUi() = default;
    // The standard file dialog with this filter text ("...|*.KLYT|...||") and default extension,
    // opening in `startFolder` unless it is empty. Save mode hides the read-only box and asks
    // before overwriting. Returns the chosen path, empty when the user cancelled.
    virtual std::string chooseFile(FileDialogMode mode, const std::string& filter,
                                   const std::string& defaultExtension,
                                   const std::string& startFolder) = 0;
    // Error icon, OK button, this title.
    virtual void showError(const std::string& text, const std::string& title) = 0;
    // Information icon, OK button, the system's default title.
    virtual void showInformation(const std::string& text) = 0;
};

inline constexpr const char* filterProfileExtension = ".KLYT";
const char* filterProfileFileFilter(UiLanguage language);

// Why a profile's header was refused; None when it was accepted.
enum class FilterProfileProblem {
    None,
    NotValid,           // not one byte of the tag
    NotHalvernstack,    // the tag differs
    AllocationError,    // the name length cannot be honoured
    Misformatted,       // not one byte of the name
    NotFilterProfile,   // the name differs
    CorruptProfile,     // no version or reserved bytes
    UnsupportedVersion, // not 1.0
};
const char* filterProfileProblemText(FilterProfileProblem problem, UiLanguage language);

struct FilterProfileReadResult {
    FilterProfileProblem problem = FilterProfileProblem::None;
    FilterProfileRows rows; // only meaningful when problem is None
};

// The file's exact bytes: header, then the allow section, then the block section.
std::string encodeFilterProfile(const FilterProfileRows& rows);
FilterProfileReadResult decodeFilterProfile(std::string_view bytes);

// "Save filter profile": asks for the file, remembers its folder in settings.filterProfileDir and
// writes the rows, treating an existing file as the settings file does (ExistingFile::Update). A
// file that cannot be written, or that the user may not write, gets the "unable to create/open"
// error. True when the file was written.
bool saveFilterProfile(AppSettings& settings, FilterProfileUi& ui, const FilterProfileRows& rows);

// "Load filter profile": asks for the file, remembers its folder (even when the file is then
// refused) and replaces both lists of `rows` once the header has been accepted. True when the
// lists were replaced.
bool loadFilterProfile(AppSettings& settings, FilterProfileUi& ui, FilterProfileRows& rows);

} // namespace zavrin
