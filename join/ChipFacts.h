#pragma once
// What VORN says of the chip a joined file goes into: the line the switch
// drives and which half each file is, the parts of its size; where no chip
// has its size, the next chip up and how to fill it.

#include "join/FactRows.h"

#include <optional>

// The facts of a joined file of `size` bytes, whose byte sum is `sum` where
// it is known (for the sum of a whole chip padded with 0xFF).
TFactList ChipFacts(qint64 size, std::optional<quint32> sum);
