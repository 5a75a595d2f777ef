#pragma once

#include "support/test_support.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace zavrin::test {

// A tmpfs mounted with `options` ("size=64k", "nr_inodes=4", ...) on a fresh folder, unmounted
// when destroyed. Mounting needs root or CAP_SYS_ADMIN; without it mounted() is false and
// skipReason() says so.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& options);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& skipReason() const { return m_skipReason; }
    const std::string& path() const { return m_mountPoint; }
    std::string file(const std::string& name) const { return m_mountPoint + "/" + name; }

    // Writes the file `name` until the file system is full; true when it got full.
    bool fillWith(const std::string& name) const;

private:
    TemporaryDirectory m_folder;
    std::string m_mountPoint;
    bool m_mounted = false;
    std::string m_skipReason;
};

// The account a check runs as when it must not have root's rights ("nobody").
inline constexpr uid_t unprivilegedId = 65534;

// Gives `path` (not what a link there points to) to that account when running as root, so that
// runUnprivileged's check owns it; does nothing otherwise.
void handToUnprivileged(const std::string& path);

// runUnprivileged's result when the child could not give up root's rights.
inline constexpr int couldNotDropRights = 250;

// Runs `check` without root's rights: as root in a forked child that becomes "nobody" first,
// otherwise right here. Returns the check's result (keep it below 250), couldNotDropRights, or -1
// when the child did not end normally. The child starts no threads of the test process, so
// `check` must not wait for any.
int runUnprivileged(const std::function<int()>& check);

} // namespace zavrin::test
