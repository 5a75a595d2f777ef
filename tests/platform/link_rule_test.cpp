// Links are followed as the kernel's protected_symlinks rule follows them, whatever the switch
// says: in a sticky folder every user may write into, only this user's links and the folder
// owner's; and the log writer appends only to a regular file of the user's (or the folder
// owner's), never through a refused link, never waiting on a FIFO.
#include "platform/append_file.h"
#include "platform/link_rule.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// The refusal texts expected below spell this id out as "uid 65534", so those literals must change
// together with it.
constexpr uid_t other = test::unprivilegedId;

// The sticky folder is every user's; the plain one only its owner's.
enum class Folder { StickyOpenToAll, OpenToAllNotSticky, Plain, StickyOfTheOtherUser };

// mkdir's mode is cut by the umask, so chmod sets the exact bits afterwards for the folders that
// others may write into. The folder's name is fixed, so one temporary directory has room for one
// such folder; a second call on the same directory fails in mkdir.
std::string makeFolder(const test::TemporaryDirectory& top, Folder kind) {
    const std::string folder = top.file("folder");
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    switch (kind) {
    case Folder::StickyOpenToAll:
        ::chmod(folder.c_str(), 01777);
        break;
    case Folder::OpenToAllNotSticky:
        ::chmod(folder.c_str(), 0777);
        break;
    // Stays at 0755 less the umask, owned by the user running the test.
    case Folder::Plain:
        break;
    case Folder::StickyOfTheOtherUser:
        ::chmod(folder.c_str(), 01777);
        // Giving the folder away needs root. The test that asks for this kind has already skipped
        // for other users when it gets here.
        EXPECT_EQ(::chown(folder.c_str(), other, other), 0);
        break;
    }
    return folder;
}

// Each case gets its own temporary directory with one folder and one link in it. The table varies
// two things, the kind of folder and the link's owner, and just one combination is refused:
// shared, sticky, and a link that belongs neither to this user nor to the folder's owner.
TEST(LinkRule, LinksInASharedStickyFolderAreFollowedOnlyForTheirUserOrTheFoldersOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the links of a second user (65534) are made with lchown";
    struct Case {
        const char* name;
        Folder folder;
        // An owner of 0 means the test's own user, because the test runs as root once it is past
        // the skip.
        uid_t linkOwner;
        bool followed;
    };
    const std::vector<Case> cases{
        {"another user's link in a sticky folder open to all", Folder::StickyOpenToAll, other,
         false},
        {"this user's link in a sticky folder open to all", Folder::StickyOpenToAll, 0, true},
        {"the folder owner's link in their sticky folder", Folder::StickyOfTheOtherUser, other,
         true},
        {"another user's link in a folder open to all, not sticky", Folder::OpenToAllNotSticky,
         other, true},
        {"another user's link in a plain folder", Folder::Plain, other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory top;
        const std::string folder = makeFolder(top, c.folder);
        // The target lies outside the folder under test and is never created. So a link is
        // followed by name even when nothing is there yet, and a target that exists later can only
        // have come from the log writer.
        const std::string target = top.file("target");
        const std::string link = folder + "/zavrin.QKX";
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        // lchown changes the link itself. A plain chown would go through the link to the missing
        // target and fail.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        // The path is both input and output: it goes in as the link and, on success, comes back as
        // the place the link leads to.
        std::string path = link;
        const SysResult followed = followLinksAsKernelWould(path);
        EXPECT_EQ(followed.ok(), c.followed) << followed.text();
        if (c.followed) {
            EXPECT_EQ(path, target);
            continue;
        }
        EXPECT_EQ(followed.error(), EACCES);
        EXPECT_EQ(followed.text(), "follow link " + link +
                                       ": the link belongs to another user (uid 65534) and lies "
                                       "in " +
                                       folder +
                                       ", a sticky folder every user may write into, so it is "
                                       "not followed");
        // The log writer keeps to the same rule.
        EXPECT_FALSE(appendToFile(link, "line\n").ok());
        EXPECT_FALSE(test::fileExists(target)) << "created through the refused link";
    }
}

// Resolves start -> middle -> end, where the first link holds an absolute path and the second only
// the bare name "end". The bare name has to be read against the folder of the link that holds it,
// not the working directory. The file "end" does not exist, so the chain may finish at a missing
// name.
TEST(LinkRule, AChainIsFollowedLinkByLinkAndALoopEnds) {
    test::TemporaryDirectory top;
    const std::string end = top.file("end");
    ASSERT_EQ(::symlink("end", top.file("middle").c_str()), 0);
    ASSERT_EQ(::symlink(top.file("middle").c_str(), top.file("start").c_str()), 0);
    std::string path = top.file("start");
    ASSERT_TRUE(followLinksAsKernelWould(path).ok());
    EXPECT_EQ(path, top.file("end"));

    // A link that names itself: without a limit on the steps, following it would never return.
    ASSERT_EQ(::symlink("loop", top.file("loop").c_str()), 0);
    path = top.file("loop");
    EXPECT_EQ(followLinksAsKernelWould(path).error(), ELOOP);
}

TEST(LinkRule, TheLogIsAppendedOnlyToARegularFileOfTheUserOrTheFoldersOwner) {
    test::TemporaryDirectory top;
    const std::string fifo = top.file("fifo.log");
    // Nobody opens this FIFO for reading, so an open for writing that waits for a reader would
    // hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const SysResult toFifo = appendToFile(fifo, "line\n");
    EXPECT_EQ(toFifo.text(), "open " + fifo + ": not a regular file, so it is not written");
    ASSERT_EQ(::mkdir(top.file("folder.log").c_str(), 0700), 0);
    EXPECT_FALSE(appendToFile(top.file("folder.log"), "line\n").ok());

    // The skip stands after the FIFO and directory checks, so those still run for an ordinary
    // user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for another user's file in a shared sticky folder";
    const std::string shared = makeFolder(top, Folder::StickyOpenToAll);
    const std::string theirs = shared + "/events.log";
    test::writeFile(theirs, "theirs\n");
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    // Permission bits do not hold root back, so it is the ownership rule that has to refuse here,
    // and the text must name the owner and the folder.
    const SysResult toTheirs = appendToFile(theirs, "line\n");
    EXPECT_EQ(toTheirs.text(), "open " + theirs +
                                   ": the file belongs to another user (uid 65534) and lies in " +
                                   shared +
                                   ", a sticky folder every user may write into, so it is not "
                                   "written");
    EXPECT_EQ(test::readFile(theirs), "theirs\n");
    // This file does not exist yet and is created in the same shared folder. The folder alone is
    // therefore no ground for refusal; the owner of the file decides.
    const std::string mine = shared + "/mine.log";
    ASSERT_TRUE(appendToFile(mine, "line\n").ok());
    EXPECT_EQ(test::readFile(mine), "line\n");
}

} // namespace
} // namespace zavrin
