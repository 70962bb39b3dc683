// The kernel's mount table as VORN reads it: whatever the text (a path with
// blanks, backslashes or newlines in it, a line cut short), it is read
// without a fault, and a table written back from what was read reads the same.

#include "platform/disk/MountTable.h"

#include <cstdlib>
#include <sys/sysmacros.h>

namespace {

// The kernel's own escaping of a name in mountinfo.
QByteArray Escape(const QByteArray& name)
{
    QByteArray out;
    for (const char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out.isEmpty() ? QByteArray("none") : out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<TMount> mounts = ParseMountInfo(text);
    QByteArray again;
    for (const TMount& m : mounts) {
        if (m.type.isEmpty() || m.root.isEmpty() || m.mountPoint.isEmpty())
            continue; // nothing the kernel writes
        again += "1 0 " + QByteArray::number(major(m.device)) + ':' + QByteArray::number(minor(m.device)) + ' '
            + Escape(m.root) + ' ' + Escape(m.mountPoint) + " rw - " + Escape(m.type) + ' ' + Escape(m.source)
            + " rw\n";
    }
    const QList<TMount> reread = ParseMountInfo(again);
    qsizetype k = 0;
    for (const TMount& m : mounts) {
        if (m.type.isEmpty() || m.root.isEmpty() || m.mountPoint.isEmpty())
            continue;
        if (k >= reread.size())
            std::abort();
        const TMount& r = reread[k++];
        if (r.device != m.device || r.root != m.root || r.mountPoint != m.mountPoint || r.type != m.type
            || (r.source != m.source && !(m.source.isEmpty() && r.source == "none")))
            std::abort();
    }
    return 0;
}
