#pragma once
// What VORN says of a side, of the joined file and of two sides that do not
// match, in the language in force and with its figures.

#include "join/Checksums.h"

#include <QString>

#include <optional>

// A side's length and checksums, one to a line (the side's tooltip).
QString SideFactsText(const TChecksums& side);

// The joined file of `joinedLength` bytes: its size, the chip it fills (top
// address line, which half each file is, example parts) or that it fills
// none, and, where both sides' checksums are known, its byte sum and CRC-32.
QString JoinedFactsText(qint64 joinedLength, const std::optional<TChecksums>& off, const std::optional<TChecksums>& on);

// Both lengths, and which side is longer by how much.
QString MismatchFactsText(qint64 offLength, qint64 onLength);

// A number of bytes: "65.536 byte (64 KiB)" in Italian, "65,536 bytes (64 KiB)"
// in English; the binary unit only where it is exact.
QString BytesText(qint64 bytes);
