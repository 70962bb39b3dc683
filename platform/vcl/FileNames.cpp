#include "platform/vcl/FileNames.h"

#include <QFile>
#include <QUtf8StringView>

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
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    // Walk the path from the root; the first part that does not exist decides.
    QByteArray walked;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty()) {
            if (i == 0)
                walked = QByteArray();
            continue;
        }
        const QByteArray next = (i == 0 ? QByteArray() : walked + '/') + EncodedFileName(part);
        struct stat st {};
        if (::lstat(next.constData(), &st) == 0) {
            walked = next;
            continue;
        }
        return part.contains(QChar::ReplacementCharacter) && FolderHoldsUndecodable(i == 0 ? QByteArray(".") : walked, part);
    }
    return false;
}
