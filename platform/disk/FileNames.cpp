/*
 * Turns Qt paths into the bytes the system takes and builds byte paths by slicing at slashes.
 * NameLostItsBytes walks a path one part at a time and reads each folder on the way, looking for
 * an entry that is not UTF-8 but decodes to the same text. FolderOfPath, NameOfPath and JoinPath
 * collapse repeated slashes at the joins. MakeFolders creates each prefix of a path in turn.
 */
#include "platform/disk/FileNames.h"

#include <QFile>
#include <QUtf8StringView>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

QByteArray EncodedFileName(const QString& path)
{
    return QFile::encodeName(path);
}

namespace {

// Whether the folder holds an entry whose bytes are not UTF-8 and read as `name`.
bool FolderHoldsUndecodable(const QByteArray& folder, const QString& name)
{
    DIR* dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        // Entries that are valid UTF-8 round-trip exactly, so only undecodable ones can collide
        // with a part holding U+FFFD.
        if (!QUtf8StringView(bytes).isValidUtf8() && QFile::decodeName(bytes) == name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

bool NameLostItsBytes(const QString& path)
{
    // Text without U+FFFD cannot have come from invalid bytes, so no folder is read.
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    // Every part that reads as lost bytes is looked for in its folder.
    QByteArray walked = path.startsWith(u'/') ? QByteArray("/") : QByteArray(".");
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.contains(QChar::ReplacementCharacter) && FolderHoldsUndecodable(walked, part))
            return true;
        // The slash check keeps "/" from turning into "//a"; a relative "a/b" is looked up from
        // "./a".
        walked += (walked.endsWith('/') ? "" : "/") + EncodedFileName(part);
    }
    return false;
}

QByteArray FolderOfPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    qsizetype end = slash;
    while (end > 0 && path[end - 1] == '/') // "/mnt/f6//x": the folder is "/mnt/f6"
        --end;
    // For "/x", slash is 0, so end stays 0 and the folder is "/".
    return end == 0 ? QByteArrayLiteral("/") : path.left(end);
}

QByteArray NameOfPath(const QByteArray& path)
{
    // Without a slash, lastIndexOf gives -1 and mid(0) returns the whole path.
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray JoinPath(const QByteArray& folder, const QByteArray& rest)
{
    if (rest.isEmpty())
        return folder;
    qsizetype end = folder.size();
    while (end > 0 && folder[end - 1] == '/')
        --end;
    qsizetype begin = 0;
    while (begin < rest.size() && rest[begin] == '/')
        ++begin;
    // ("/mnt/f6/", "/x") trims to "/mnt/f6" and "x", giving "/mnt/f6/x"; a folder of "/" trims to
    // "", giving "/x".
    return folder.left(end) + '/' + rest.mid(begin);
}

QByteArray DescriptorLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

bool MakeFolders(const QByteArray& path, unsigned aboveMode)
{
    // Searching from index 1 keeps the leading slash of an absolute path from yielding an empty
    // first part.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const bool last = slash < 0;
        const QByteArray part = last ? path : path.left(slash);
        // Parts ending in '/' come from doubled slashes and are skipped; EEXIST counts as success,
        // so an existing folder keeps its mode.
        if (!part.endsWith('/') && ::mkdir(part.constData(), last ? 0700 : static_cast<mode_t>(aboveMode)) != 0
            && errno != EEXIST)
            return false;
        if (last)
            return true;
    }
}
