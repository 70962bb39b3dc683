#include "platform/disk/StateFolder.h"

#include "platform/disk/FileNames.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString StateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(u'/'))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/VORN");
}

int OpenStateFolder()
{
    const QByteArray path = EncodedFileName(StateFolder());
    if (!MakeFolders(path, 0700))
        return -1;
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
