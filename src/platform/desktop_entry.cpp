#include "platform/desktop_entry.h"

#include "platform/atomic_file.h"
#include "platform/folder_chain.h"
#include "platform/product_identity.h"
#include "platform/text_escape.h"
#include "platform/utf8_text.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {

// The string escaping of every value: a line break cannot stand in a value, a backslash is
// doubled (a zero byte, which no path or name holds, would be written \0 as well).
std::string escapeValue(const std::string& text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

} // namespace

std::string desktopEntryExec(const std::string& target) {
    std::string quoted = "\"";
    for (const char c : target) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

std::string desktopEntryText(const std::string& name, const std::string& description,
                             const std::string& target) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escapeValue(name) + "\nComment=" + escapeValue(description) +
           "\nExec=" + desktopEntryExec(target) + "\nIcon=" + product::packageName +
           "\nCategories=" + desktopEntryCategories +
           "\nStartupWMClass=" + escapeValue(product::title) + "\n";
}

bool writeDesktopEntry(const std::string& folder, const std::string& fileName,
                       const std::string& description, const std::string& target) {
    if (folder.empty())
        return false;
    std::string name = fileName;
    static const std::string suffix = ".desktop";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    const std::string text = desktopEntryText(name, description, target);
    // The format is UTF-8 only: a desktop reads other bytes as a broken entry, or as some
    // other program.
    if (!isUtf8Text(text))
        return false;
    (void)makeFolderChain(folder, 0755);
    return writeFileAtomically(folder + "/" + fileName, text, 0755).ok();
}

} // namespace zavrin
