/*
 * Reads the chip table once, from the resource ":/vorn/chips", into a map keyed by size, and
 * answers lookups by exact size and by next larger size. Each line that is neither blank nor a #
 * comment has four space-separated fields: size, kind with comma-separated flags, package:pin, and
 * comma-separated part names. Rows of the same size gather into one TChip in file order.
 */
#include "join/ChipTable.h"

#include <QFile>
#include <QMap>

#include <bit>

namespace {

std::optional<TChipParts> ReadKind(qint64 size, const QStringList& fields)
{
    static const QMap<QString, TChipKind> kinds {
        {QStringLiteral("eprom"), TChipKind::Eprom},
        {QStringLiteral("eeprom"), TChipKind::Eeprom},
        {QStringLiteral("flash"), TChipKind::Flash},
    };
    // The first word is the kind and the rest are flags ("3v", "x16"); a row with an unknown kind
    // is dropped.
    const QStringList kind = fields[1].split(u',');
    if (!kinds.contains(kind.front()))
        return std::nullopt;
    TChipParts row;
    row.kind = kinds.value(kind.front());
    row.lowVoltage = kind.contains(QStringLiteral("3v"));
    row.wordWide = kind.contains(QStringLiteral("x16"));
    // A byte image of 2^n bytes has lines A0..A(n-1); in byte mode an x16
    // part names its lowest A-1, so its top one is A(n-2).
    row.topLine = std::countr_zero(static_cast<quint64>(size)) - (row.wordWide ? 2 : 1);
    // The pin is taken only from exactly "package:pin"; a pin that is not a number parses as 0,
    // meaning no pin.
    if (const QStringList pin = fields[2].split(u':'); pin.size() == 2) {
        row.package = pin[0];
        row.pin = pin[1].toInt();
    }
    row.parts = fields[3].split(u',', Qt::SkipEmptyParts);
    return row;
}

QMap<qint64, TChip> ReadTable()
{
    QMap<qint64, TChip> chips;
    QFile file(QStringLiteral(":/vorn/chips"));
    if (!file.open(QIODevice::ReadOnly))
        return chips;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        bool ok = false;
        const qint64 size = fields.value(0).toLongLong(&ok);
        // The check of four fields guards the indexing of fields 1 to 3 in ReadKind; sizes below
        // 2, or not a power of two, are skipped.
        if (!ok || fields.size() != 4 || size < 2 || !std::has_single_bit(static_cast<quint64>(size)))
            continue;
        if (const std::optional<TChipParts> kind = ReadKind(size, fields)) {
            chips[size].size = size;
            chips[size].kinds.append(*kind);
        }
    }
    return chips;
}

const QMap<qint64, TChip>& Table()
{
    // Built on first use; if the resource cannot be opened the table is empty and every lookup
    // returns nothing.
    static const QMap<qint64, TChip> table = ReadTable();
    return table;
}

} // namespace

std::optional<TChip> ChipFor(qint64 size)
{
    const auto chip = Table().constFind(size);
    if (chip == Table().constEnd())
        return std::nullopt;
    return *chip;
}

std::optional<TChip> ChipAbove(qint64 size)
{
    // upperBound finds the first size strictly greater, so an exact match is skipped.
    const auto chip = Table().upperBound(size);
    if (chip == Table().constEnd())
        return std::nullopt;
    return *chip;
}
