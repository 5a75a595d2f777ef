#pragma once

#include "platform/sys_result.h"

#include <map>
#include <optional>
#include <string>

namespace zavrin {

// The program's own stand-in for the registry: a tree of keys under one root folder. A key is
// named like a registry key, "HKEY_LOCAL_MACHINE\SOFTWARE\Halvernstack\ZAVRIN"; each of its
// backslash-separated parts is one folder, and the key's string values live in one file
// ("values") in its folder, replaced atomically on every change so that a reader never sees half
// a write. Names and values are 8-bit texts; names compare exactly.
class KeyStore {
public:
    using Values = std::map<std::string, std::string>;

    enum class OpenStatus {
        Opened,   // the key exists; its values were read
        NotFound, // the key does not exist
        Failed,   // the key exists (or might) but could not be read, or the name is not valid
    };

    struct Key {
        OpenStatus status = OpenStatus::NotFound;
        Values values;
    };

    // An empty root is no store at all: every key fails to open and nothing can be written.
    explicit KeyStore(std::string root);

    // Machine-wide when running as root (/var/lib/halvernstack/keystore), otherwise the user's
    // ($XDG_DATA_HOME, default ~/.local/share, + /halvernstack/keystore). Empty when it would lie
    // in a home that cannot serve (findHomeFolder): a store in a shared folder would let another
    // user plant the product key.
    static std::string defaultRoot();

    const std::string& root() const { return m_root; }

    // Reads the key and all its values.
    Key open(const std::string& key) const;
    // One value; nullopt when the key or the value is absent or unreadable.
    std::optional<std::string> value(const std::string& key, const std::string& name) const;

    // Creates the key (and every key above it) when needed and sets the value.
    SysResult setValue(const std::string& key, const std::string& name, const std::string& data);
    // Sets several values in one replacement of the key's file.
    SysResult setValues(const std::string& key, const Values& values);
    SysResult deleteValue(const std::string& key, const std::string& name);
    // Removes a key with its values; like the registry, a key that still has sub-keys stays
    // (ENOTEMPTY), and a missing key is ENOENT.
    SysResult deleteKey(const std::string& key);

private:
    // The key's folder; nullopt when a part is empty, "." or "..", or holds a "/" or a zero.
    std::optional<std::string> folderOf(const std::string& key) const;
    SysResult writeValues(const std::string& folder, const Values& values);

    std::string m_root;
};

} // namespace zavrin
