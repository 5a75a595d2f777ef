#include "platform/atomic_file.h"

#include "platform/descriptor_io.h"
#include "platform/link_rule.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {

// The bytes to write, or the descriptor to copy them from.
struct Content {
    std::string_view bytes;
    int source = -1;
};

SysResult writeContent(int fd, const Content& content, const std::string& path) {
    if (content.source < 0) {
        if (const SysResult written = writeAll(fd, content.bytes); !written)
            return SysResult::failure("write", path, written.error());
        return SysResult::success();
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(content.source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SysResult::failure("read", "source of " + path, errno);
        if (got == 0)
            return SysResult::success();
        if (const SysResult written =
                writeAll(fd, std::string_view(buffer, static_cast<size_t>(got)));
            !written)
            return SysResult::failure("write", path, written.error());
    }
}

// The temporary file until it has been put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path)
        : m_path(path + ".XXXXXX"), m_file(::mkostemp(m_path.data(), O_CLOEXEC)),
          m_created(m_file.valid()) {}
    ~TemporaryFile() {
        m_file.reset();
        if (m_created && !m_placed)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return m_created; }
    int fd() const { return m_file.get(); }
    const std::string& path() const { return m_path; }
    int closeFile() { return m_file.close(); }
    void placed() { m_placed = true; }

private:
    std::string m_path;
    UniqueFd m_file;
    bool m_created;
    bool m_placed = false;
};

bool userMayWrite(const std::string& path, const struct stat& status) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    return ::geteuid() != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Puts `old` back after a failed rewrite; as far as it goes, since the disk may fail again.
void restore(int fd, const std::optional<std::string>& old) {
    if (!old)
        return;
    if (::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, *old).ok())
        (void)!::ftruncate(fd, static_cast<off_t>(old->size()));
}

// Rewrites the file itself, for a folder that takes no new file (see ExistingFile::Update).
SysResult writeInPlace(const std::string& path, std::string_view bytes) {
    // The path is the end of its links already; a link planted since is not followed.
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    bool readable = true;
    if (!file.valid() && errno == EACCES) {
        // A file that may be written but not read is still written, without the way back.
        file.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        readable = false;
    }
    if (!file.valid())
        return SysResult::failure("open", path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return SysResult::failure("fstat", path, errno);
    if (!S_ISREG(status.st_mode))
        return SysResult::failure("open", path, EINVAL);

    std::optional<std::string> old;
    if (readable) {
        old.emplace();
        if (const SysResult read = readToEnd(file.get(), *old); !read)
            return SysResult::failure("read", path, read.error());
    }
    // Blocks for the whole new length, so that the writes below cannot run out of room. File
    // systems without the call (EOPNOTSUPP) are written all the same.
    if (!bytes.empty() && ::fallocate(file.get(), 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        (void)!::ftruncate(file.get(), status.st_size);
        return SysResult::failure("fallocate", path, error);
    }
    // Every step's failure is reported as the write's, with the step's errno.
    SysResult written = ::lseek(file.get(), 0, SEEK_SET) == 0
                            ? writeAll(file.get(), bytes)
                            : SysResult::failure("lseek", path, errno);
    if (written && (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0 ||
                    ::fsync(file.get()) != 0))
        written = SysResult::failure("fsync", path, errno);
    if (!written) {
        restore(file.get(), old);
        return SysResult::failure("write", path, written.error());
    }
    if (file.close() != 0)
        return SysResult::failure("close", path, errno);
    return SysResult::success();
}

SysResult writeFile(const std::string& requestedPath, const Content& content, mode_t mode,
                    ExistingFile existing) {
    // A path with a zero byte inside would silently name a different file.
    if (requestedPath.find('\0') != std::string::npos)
        return SysResult::failure("open", requestedPath, EINVAL);
    std::string path = requestedPath;
    struct stat old {};
    bool oldFile = false;
    if (existing == ExistingFile::Update) {
        // Only the last part of the path is followed: the temporary file goes into the folder of
        // the file the links end in.
        if (SysResult followed = followLinksAsKernelWould(path); !followed)
            return followed;
        if (::stat(path.c_str(), &old) == 0) {
            oldFile = S_ISREG(old.st_mode);
            if (oldFile && !userMayWrite(path, old))
                return SysResult::failure("access", path, EACCES);
        } else if (errno != ENOENT) {
            return SysResult::failure("stat", path, errno);
        }
    }
    const bool inPlacePossible = oldFile && content.source < 0;

    TemporaryFile temporary(path);
    if (!temporary.created()) {
        const int error = errno;
        if (inPlacePossible)
            return writeInPlace(path, content.bytes);
        return SysResult::failure("mkstemp", temporary.path(), error);
    }
    if (oldFile) {
        struct stat made {};
        if (::fstat(temporary.fd(), &made) != 0)
            return SysResult::failure("fstat", temporary.path(), errno);
        // Owner before mode: a change of owner clears the set-id bits.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
            // Only the file itself stays its owner's.
            if (inPlacePossible && (errno == EPERM || errno == EACCES))
                return writeInPlace(path, content.bytes);
            return SysResult::failure("fchown", temporary.path(), errno);
        }
        mode = old.st_mode & 07777;
    }
    if (::fchmod(temporary.fd(), mode) != 0)
        return SysResult::failure("fchmod", temporary.path(), errno);
    if (SysResult written = writeContent(temporary.fd(), content, temporary.path()); !written)
        return written;
    if (::fsync(temporary.fd()) != 0)
        return SysResult::failure("fsync", temporary.path(), errno);
    if (temporary.closeFile() != 0)
        return SysResult::failure("close", temporary.path(), errno);
    if (existing == ExistingFile::Keep) {
        // link() refuses an existing name; the temporary name goes either way.
        if (::link(temporary.path().c_str(), path.c_str()) != 0)
            return SysResult::failure("link", path, errno);
        return SysResult::success();
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        return SysResult::failure("rename", path, errno);
    temporary.placed();
    return SysResult::success();
}

} // namespace

SysResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                              ExistingFile existing) {
    return writeFile(path, Content{bytes, -1}, mode, existing);
}

SysResult writeFileAtomically(const std::string& path, const UniqueFd& source, mode_t mode,
                              ExistingFile existing) {
    if (!source.valid())
        return SysResult::failure("read", "source of " + path, EBADF);
    return writeFile(path, Content{{}, source.get()}, mode, existing);
}

std::string pathBehindLinks(const std::string& path) {
    std::string target = path;
    if (!followLinksAsKernelWould(target))
        return path;
    return target;
}

} // namespace zavrin
