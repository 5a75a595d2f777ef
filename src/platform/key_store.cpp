#include "platform/key_store.h"

#include "platform/atomic_file.h"
#include "platform/descriptor_io.h"
#include "platform/folder_chain.h"
#include "platform/home_folder.h"
#include "platform/text_escape.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zavrin {

namespace {

constexpr const char* valuesFileName = "values";

// One value per line: name TAB data, with backslash, tab, line breaks and zero bytes escaped
// (appendEscaped) so that any 8-bit text survives; this reads them back.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string encodeValues(const KeyStore::Values& values) {
    std::string out;
    for (const auto& [name, data] : values) {
        appendEscaped(out, name);
        out += '\t';
        appendEscaped(out, data);
        out += '\n';
    }
    return out;
}

std::optional<KeyStore::Values> decodeValues(std::string_view bytes) {
    KeyStore::Values values;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return std::nullopt;
        auto name = unescape(line.substr(0, tab));
        auto data = unescape(line.substr(tab + 1));
        if (!name || !data)
            return std::nullopt;
        values[std::move(*name)] = std::move(*data);
    }
    return values;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads a whole file; a failure carries the errno of the failing call.
Result<std::string> readWhole(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Error::system("open", path, errno);
    std::string bytes;
    if (const SysResult read = readToEnd(file.get(), bytes); !read)
        return Error::system("read", path, read.error());
    return bytes;
}

SysResult makeFolders(const std::string& root, const std::vector<std::string>& parts) {
    // The root's own parents ("halvernstack" under the data folder) may not exist yet either.
    std::string path = root;
    for (const std::string& part : parts)
        path += "/" + part;
    return makeFolderChain(path, 0755);
}

std::optional<std::vector<std::string>> partsOf(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = key.find('\\', start);
        std::string part = key.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            return std::nullopt;
        parts.push_back(std::move(part));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool hasSubFolders(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && isDirectory(folder + "/" + std::string(name))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

KeyStore::KeyStore(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
}

std::string KeyStore::defaultRoot() {
    if (::geteuid() == 0)
        return "/var/lib/halvernstack/keystore";
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/halvernstack/keystore";
    const HomeFolder home = findHomeFolder();
    return home.usable() ? home.path + "/.local/share/halvernstack/keystore" : std::string();
}

std::optional<std::string> KeyStore::folderOf(const std::string& key) const {
    const auto parts = partsOf(key);
    if (!parts || m_root.empty())
        return std::nullopt;
    std::string folder = m_root;
    for (const std::string& part : *parts)
        folder += "/" + part;
    return folder;
}

KeyStore::Key KeyStore::open(const std::string& key) const {
    const auto folder = folderOf(key);
    if (!folder)
        return {OpenStatus::Failed, {}};
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? OpenStatus::NotFound : OpenStatus::Failed,
                {}};
    if (!S_ISDIR(info.st_mode))
        return {OpenStatus::Failed, {}};
    const Result<std::string> bytes = readWhole(*folder + "/" + valuesFileName);
    if (!bytes) // A key that only holds sub-keys has no values file.
        return {bytes.error() == ENOENT ? OpenStatus::Opened : OpenStatus::Failed, {}};
    auto values = decodeValues(*bytes);
    if (!values)
        return {OpenStatus::Failed, {}};
    return {OpenStatus::Opened, std::move(*values)};
}

std::optional<std::string> KeyStore::value(const std::string& key, const std::string& name) const {
    const Key opened = open(key);
    const auto it = opened.values.find(name);
    if (opened.status != OpenStatus::Opened || it == opened.values.end())
        return std::nullopt;
    return it->second;
}

SysResult KeyStore::setValue(const std::string& key, const std::string& name,
                             const std::string& data) {
    return setValues(key, {{name, data}});
}

SysResult KeyStore::setValues(const std::string& key, const Values& values) {
    const auto parts = partsOf(key);
    if (!parts || m_root.empty())
        return SysResult::failure("set value", key, m_root.empty() ? ENOENT : EINVAL);
    if (SysResult made = makeFolders(m_root, *parts); !made)
        return made;
    Key current = open(key);
    if (current.status == OpenStatus::Failed)
        return SysResult::failure("read key", key, EIO);
    for (const auto& [name, data] : values)
        current.values[name] = data;
    return writeValues(*folderOf(key), current.values);
}

SysResult KeyStore::deleteValue(const std::string& key, const std::string& name) {
    Key current = open(key);
    if (current.status == OpenStatus::NotFound)
        return SysResult::failure("delete value", key, ENOENT);
    if (current.status == OpenStatus::Failed)
        return SysResult::failure("read key", key, EIO);
    if (current.values.erase(name) == 0)
        return SysResult::failure("delete value", key + "\\" + name, ENOENT);
    return writeValues(*folderOf(key), current.values);
}

SysResult KeyStore::deleteKey(const std::string& key) {
    const auto folder = folderOf(key);
    if (!folder)
        return SysResult::failure("delete key", key, EINVAL);
    if (!isDirectory(*folder))
        return SysResult::failure("delete key", key, ENOENT);
    if (hasSubFolders(*folder))
        return SysResult::failure("delete key", key, ENOTEMPTY);
    const std::string valuesPath = *folder + "/" + valuesFileName;
    if (::unlink(valuesPath.c_str()) != 0 && errno != ENOENT)
        return SysResult::failure("unlink", valuesPath, errno);
    if (::rmdir(folder->c_str()) != 0)
        return SysResult::failure("rmdir", *folder, errno);
    return SysResult::success();
}

SysResult KeyStore::writeValues(const std::string& folder, const Values& values) {
    // A crash leaves the old or the new values, never half of them.
    return writeFileAtomically(folder + "/" + valuesFileName, encodeValues(values), 0644);
}

} // namespace zavrin
