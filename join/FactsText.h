#pragma once
// What VORN says of a side, of the joined file and of two sides that do not
// match, in the language in force and with its figures, as far as they are
// known: what is still being computed is said to be.

#include "join/Checksums.h"
#include "join/FactRows.h"

#include <QString>

// A side's length and checksums, "label: value" one to a line (its tooltip).
QString SideFactsText(const TKnownChecksums& side);

// The joined file of `joinedLength` bytes: its size, byte sum and CRC-32
// (from the sides'), the chip it fills (the line the switch drives, which
// half each file is, parts of that size) or the next chip up and how to fill
// it; "label:\tvalue" one to a line (the Join button's tooltip).
QString JoinedFactsText(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on);
// The same followed by each side's figures (the box after a join), so that
// copying the box records all a ROM list is checked against.
QString JoinDoneFactsText(qint64 joinedLength, const TKnownChecksums& off, const TKnownChecksums& on);

// Both lengths, and which side is longer by how much.
QString MismatchFactsText(qint64 offLength, qint64 onLength);
