#pragma once

#include <string>

namespace zavrin {

// A freedesktop .desktop file in place of a shell link: Type=Application, Name (the file name
// without ".desktop"), Comment = description, Exec = the quoted target; the program icon from
// the icon theme ("zavrin"), its menu category, and the window class its windows carry (the
// product title, which the program gives Qt as its application name), so that a desktop ties
// the windows to the entry.
std::string desktopEntryText(const std::string& name, const std::string& description,
                             const std::string& target);

// The menu categories of the program's entries.
inline constexpr const char* desktopEntryCategories = "Network;";

// The Exec value: the target as one quoted argument. Inside the quotes '"', '`', '$' and '\'
// are escaped with a backslash, '%' is doubled against field codes, and then the backslashes
// are doubled once more by the string escaping that every value of the file goes through.
std::string desktopEntryExec(const std::string& target);

// Writes folder + "/" + fileName (mode 0755, replaced atomically), creating the folder when it is
// missing. False when nothing was written: also for an empty folder, and for an entry whose
// text would not be UTF-8 (the format allows nothing else). Callers may ignore it.
bool writeDesktopEntry(const std::string& folder, const std::string& fileName,
                       const std::string& description, const std::string& target);

} // namespace zavrin
