#include "join/ChipTable.h"

#include <QFile>
#include <QMap>

#include <bit>

namespace {

struct TRow {
    bool flash;
    QStringList parts;
};

QMap<qint64, TRow> ReadTable()
{
    QMap<qint64, TRow> rows;
    QFile file(QStringLiteral(":/vorn/chips"));
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        bool ok = false;
        const qint64 size = fields.value(0).toLongLong(&ok);
        if (!ok || fields.size() != 3 || !std::has_single_bit(static_cast<quint64>(size)))
            continue;
        rows.insert(size, {fields[1] == u"flash", fields[2].split(u',', Qt::SkipEmptyParts)});
    }
    return rows;
}

} // namespace

std::optional<TChip> ChipFor(qint64 size)
{
    static const QMap<qint64, TRow> table = ReadTable();
    const auto row = table.constFind(size);
    if (row == table.constEnd())
        return std::nullopt;
    return TChip {std::countr_zero(static_cast<quint64>(size)) - 1, row->flash, row->parts};
}
