/*
 * Turns fact lists into lines of text and formats byte counts, chip sizes, hexadecimal figures,
 * sums and address line names, with numbers written by LanguageFigures().
 */
#include "join/FactRows.h"

#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QStringList>

QString FactLines(const TFactList& facts, bool tabbed)
{
    const QString between = tabbed ? QStringLiteral(":\t") : QStringLiteral(": ");
    QStringList lines;
    for (const TFact& fact : facts)
        lines << (fact.value.isEmpty() ? fact.label : fact.label + between + fact.value);
    return lines.join(u'\n');
}

namespace {

struct TUnit {
    int shift;
    const char* name;
};
// Largest unit first, so 1048576 reads "1 MiB", not "1024 KiB".
constexpr TUnit units[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};

// "64 KiB" where `bytes` is a whole number of one of the units, else nothing.
QString InUnit(qint64 bytes)
{
    for (const TUnit& unit : units) {
        const qint64 size = qint64(1) << unit.shift;
        // The >= test keeps 0 out; 3072 gives "3 KiB", while 1000 gives nothing.
        if (bytes >= size && bytes % size == 0)
            return QStringLiteral("%1 %2").arg(LanguageFigures().toString(bytes / size), QLatin1String(unit.name));
    }
    return {};
}

} // namespace

QString BytesText(qint64 bytes)
{
    if (bytes == 1)
        return LoadStr(STR_FACTS_ONE_BYTE);
    const QString text = LoadStrFilled(STR_FACTS_BYTES, {LanguageFigures().toString(bytes)});
    const QString unit = InUnit(bytes);
    return unit.isEmpty() ? text : text + QStringLiteral(" (") + unit + u')';
}

QString ChipSizeText(qint64 bytes)
{
    const QString unit = InUnit(bytes);
    // Sizes that are not a whole unit fall back to the plain byte count, e.g. 1536 bytes.
    return unit.isEmpty() ? BytesText(bytes) : unit;
}

QString HexText(quint32 value, int digits)
{
    // The field is padded with zeros to `digits` digits, and a longer value is not cut.
    return QStringLiteral("%1").arg(value, digits, 16, QChar(u'0')).toUpper();
}

QString SumText(quint32 sum)
{
    // The 16-bit figure is the low half of the same sum.
    return LoadStrFilled(STR_FACTS_SUM16, {QStringLiteral("0x") + HexText(sum, 8),
                                           QStringLiteral("0x") + HexText(sum & 0xFFFF, 4)});
}

QString LineText(int line)
{
    return QStringLiteral("A%1").arg(line);
}
