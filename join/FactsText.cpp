#include "join/FactsText.h"

#include "join/ChipTable.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QStringList>

namespace {

QString Hex(quint32 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QChar(u'0')).toUpper();
}

QString SumLine(const TChecksums& sums)
{
    return LoadStrFilled(STR_FACTS_SUM, {QStringLiteral("0x") + Hex(sums.sum, 8), QStringLiteral("0x") + Hex(sums.Sum16(), 4)});
}

QString CrcLine(const TChecksums& sums)
{
    return LoadStrFilled(STR_FACTS_CRC32, {Hex(sums.crc32, 8)});
}

} // namespace

QString BytesText(qint64 bytes)
{
    if (bytes == 1)
        return LoadStr(STR_FACTS_ONE_BYTE);
    QString text = LoadStrFilled(STR_FACTS_BYTES, {LanguageFigures().toString(bytes)});
    static const struct {
        int shift;
        const char* unit;
    } units[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
    for (const auto& unit : units) {
        const qint64 size = qint64(1) << unit.shift;
        if (bytes >= size && bytes % size == 0) {
            text += QStringLiteral(" (%1 %2)").arg(LanguageFigures().toString(bytes / size), QLatin1String(unit.unit));
            break;
        }
    }
    return text;
}

QString SideFactsText(const TChecksums& side)
{
    return QStringList {LoadStrFilled(STR_FACTS_LENGTH, {BytesText(side.length)}), SumLine(side), CrcLine(side),
                        LoadStrFilled(STR_FACTS_SHA1, {QString::fromLatin1(side.sha1.toHex())})}
        .join(u'\n');
}

QString JoinedFactsText(qint64 joinedLength, const std::optional<TChecksums>& off, const std::optional<TChecksums>& on)
{
    const qint64 size = joinedLength;
    QStringList lines {LoadStrFilled(STR_FACTS_JOINED, {BytesText(size)})};
    if (const std::optional<TChip> chip = ChipFor(size)) {
        const QString line = QStringLiteral("A%1").arg(chip->topLine);
        lines << LoadStrFilled(STR_FACTS_LINE, {line, line, line, line})
              << LoadStrFilled(chip->flash ? STR_FACTS_FLASH : STR_FACTS_EPROMS, {chip->parts.join(QStringLiteral(", "))});
    } else {
        lines << LoadStr(STR_FACTS_NO_CHIP);
    }
    if (off && on && off->length + on->length == joinedLength) {
        const TChecksums joined = JoinedChecksums(*off, *on);
        lines << SumLine(joined) << CrcLine(joined);
    }
    return lines.join(u'\n');
}

QString MismatchFactsText(qint64 offLength, qint64 onLength)
{
    const bool offLonger = offLength > onLength;
    return LoadStrFilled(STR_FACTS_MISMATCH, {BytesText(offLength), BytesText(onLength),
                                     offLonger ? QStringLiteral("OFF") : QStringLiteral("ON"),
                                     BytesText(offLonger ? offLength - onLength : onLength - offLength)});
}
