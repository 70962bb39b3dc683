#pragma once
// The memory chip a joined file fills: its size is a power of two from 2 KiB
// to 16 MiB, its top address line selects the half (low: the OFF file, high:
// the ON file), and the usual 8-bit parts of that size come from a table kept
// as data (resources/chips).

#include <QStringList>
#include <QtGlobal>

#include <optional>

struct TChip {
    int topLine;       // n - 1 for 2^n bytes: A15 for 64 KiB
    bool flash;        // the parts are 8-bit flash rather than EPROMs
    QStringList parts; // example parts, as the table gives them
};

// The chip a joined file of `size` bytes fills, or nothing where no chip of
// the table has that size.
std::optional<TChip> ChipFor(qint64 size);
