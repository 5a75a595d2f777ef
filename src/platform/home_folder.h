#pragma once

#include <string>

namespace zavrin {

// The user's home folder, the root of the per-user places (desktop, menus, key store, user
// units). A folder that another user made or may write is no home: whatever the program put
// there, that user could read, replace or point elsewhere.
struct HomeFolder {
    enum class Status {
        Usable,
        Unknown,   // HOME is empty or unset and the user database names none
        Missing,   // the folder does not exist (or is no folder)
        NotOwned,  // it belongs to another user
        OpenToAll, // every user may write into it (a shared folder such as /tmp)
    };

    Status status = Status::Unknown;
    // As found: $HOME, or the user database's entry; empty when Unknown.
    std::string path;

    bool usable() const { return status == Status::Usable; }
};

// $HOME, or the user database's home of the effective user where HOME is empty or unset, checked
// as checkHomeFolder does.
HomeFolder findHomeFolder();

// Whether `path` can serve the effective user as a home: an existing folder of theirs that not
// every user may write into.
HomeFolder checkHomeFolder(const std::string& path);

} // namespace zavrin
