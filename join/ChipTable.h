#pragma once
// The memory chips a joined file fills: a size that is a power of two from
// 2 KiB to 16 MiB, whose top address line selects the half (low: the OFF
// file, high: the ON file), and the parts of that size a hobbyist can hold,
// from a table kept as data (resources/chips).

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

enum class TChipKind { Eprom, Eeprom, Flash };

// One kind of part of a size.
struct TChipParts {
    TChipKind kind = TChipKind::Eprom;
    bool lowVoltage = false; // 3 V parts
    bool wordWide = false;   // x8/x16 parts, used in byte mode: their lowest line is DQ15/A-1
    int topLine = 0;         // the top address line as the part names it: A15 for 64 KiB, A22 for 16 MiB in byte mode
    QString package;         // where the JEDEC pinout fixes the top line's pin: "DIP-28", else empty
    int pin = 0;
    QStringList parts;
};

struct TChip {
    qint64 size = 0;
    QList<TChipParts> kinds; // never empty, the classic EPROMs first where there are some
};

// The chip of exactly `size` bytes, or nothing where the table has none.
std::optional<TChip> ChipFor(qint64 size);
// The smallest chip of more than `size` bytes, or nothing past the largest.
std::optional<TChip> ChipAbove(qint64 size);
