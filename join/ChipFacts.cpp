/*
 * Builds the fact rows about the chip a joined file of a given size goes into. ChipFor looks for a
 * chip of exactly that size. When there is one, FilledChipFacts lists its top address line and
 * pin, which file each level of that line selects, and the parts of each kind. Otherwise ChipAbove
 * supplies the next chip up, and the rows name it and the bytes missing. For a size that is not a
 * power of two they add how to pad it and, when the sum is known, the padded chip's sum.
 */
#include "join/ChipFacts.h"

#include "join/ChipTable.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <bit>

namespace {

// The line that selects the half, and what the switch must do with it.
TFactList LineFacts(const QString& line, const QString& lineValue)
{
    // The low level of the line selects the OFF file and the high level the ON file; the last row
    // has an empty value, so it prints as a sentence alone.
    return {{LoadStr(STR_FACTS_TOP_LINE), lineValue},
            {LoadStrFilled(STR_FACTS_LINE_LOW, {line}), LoadStr(STR_FACTS_OFF_FILE)},
            {LoadStrFilled(STR_FACTS_LINE_HIGH, {line}), LoadStr(STR_FACTS_ON_FILE)},
            {LoadStrFilled(STR_FACTS_SWITCH, {line}), {}}};
}

QString KindText(const TChipParts& kind)
{
    // Indexed by the enum's value (Eprom 0, Eeprom 1, Flash 2), so this array must follow the
    // order of TChipKind.
    const int ids[] = {STR_FACTS_EPROM, STR_FACTS_EEPROM, kind.wordWide ? STR_FACTS_WORD_FLASH : STR_FACTS_FLASH};
    const QString text = LoadStr(ids[static_cast<int>(kind.kind)]);
    return kind.lowVoltage ? text + QStringLiteral(", 3 V") : text;
}

TFactList PartFacts(const TChip& chip)
{
    TFactList facts;
    for (const TChipParts& kind : chip.kinds) {
        // Each kind gets one row whose value is its part names joined with commas; a word-wide
        // kind adds a byte-mode row straight after it.
        facts << TFact {KindText(kind), kind.parts.join(QStringLiteral(", "))};
        if (kind.wordWide)
            facts << TFact {LoadStr(STR_FACTS_BYTE_MODE_LABEL), LoadStr(STR_FACTS_BYTE_MODE)};
    }
    return facts;
}

TFactList FilledChipFacts(const TChip& chip)
{
    // front() is safe because ReadTable only creates a chip when it appends a kind.
    const TChipParts& first = chip.kinds.front();
    const QString line = LineText(first.topLine);
    // A pin of 0 means the table row had no package:pin field, so the value is just the line name.
    const QString lineValue = first.pin == 0 ? line
        : LoadStrFilled(STR_FACTS_PIN, {line, QString::number(first.pin), first.parts.front(), first.package});
    return LineFacts(line, lineValue) + PartFacts(chip)
        + TFactList {{LoadStrFilled(STR_FACTS_LARGER, {line}), {}}};
}

} // namespace

TFactList ChipFacts(qint64 size, std::optional<quint32> sum)
{
    if (const std::optional<TChip> chip = ChipFor(size))
        return FilledChipFacts(*chip);
    TFactList facts {{LoadStr(STR_FACTS_NO_CHIP), {}}};
    const std::optional<TChip> above = ChipAbove(size);
    // A size of 0, or a size above the largest chip, gets only the no-chip sentence.
    if (size == 0 || !above)
        return facts;
    // Table sizes are powers of two, so counting trailing zeros and subtracting one gives the top
    // byte line, e.g. 65536 = 2^16 gives A15.
    const int aboveLine = std::countr_zero(static_cast<quint64>(above->size)) - 1;
    facts << TFact {LoadStrFilled(STR_FACTS_NEXT_CHIP, {ChipSizeText(above->size), above->kinds.front().parts.front(),
                                                        BytesText(above->size - size)}), {}};
    // A power-of-two size with no chip of its own switches its own top line, e.g. 1024 bytes gives
    // A9.
    if (std::has_single_bit(static_cast<quint64>(size))) {
        // Smaller than the smallest chip: its own top line switches, the rest stay put.
        const QString line = LineText(std::countr_zero(static_cast<quint64>(size)) - 1);
        return facts + LineFacts(line, line) + TFactList {{LoadStrFilled(STR_FACTS_LARGER, {line}), {}}};
    }
    facts << TFact {LoadStrFilled(STR_FACTS_PAD, {ChipSizeText(above->size / 2), ChipSizeText(above->size),
                                                  LineText(aboveLine)}), {}};
    if (sum) {
        // Each padding byte adds 0xFF to the sum, e.g. 49152 bytes into 65536 adds 16384 × 255 =
        // 4177920; the total is cut to 32 bits.
        const quint64 erased = quint64(above->size - size) * 0xFF;
        facts << TFact {LoadStr(STR_FACTS_CHIP_SUM), SumText(static_cast<quint32>(*sum + erased))};
    }
    return facts;
}
