#include "platform/journal_stream.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace zavrin {

namespace {

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; a standard error that was
// redirected since (by a wrapper script, say) is another file and gets no prefixes.
bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat info {};
    return ::fstat(2, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

} // namespace

std::string journalPrefix(JournalPriority priority) {
    if (!standardErrorIsJournal())
        return {};
    return priority == JournalPriority::Failure ? "<3>" : "<6>";
}

} // namespace zavrin
