#pragma once
// CRC-32 as zlib, PKZIP and ROM lists compute it (reflected, polynomial
// 0x04C11DB7), at memory speed: on x86-64 processors with carry-less
// multiplication (PCLMULQDQ, every one since 2010) the bytes are folded 64 at
// a time; on 64-bit ARM with its CRC32 instructions, eight bytes an
// instruction; elsewhere, and for x86-64's last few bytes, eight bytes a step
// through tables. The rollback journal's check of old content, and the
// figures VORN tells of the sides.

#include <QtGlobal>

// The CRC-32 of the bytes that gave `crc`, followed by `size` more.
quint32 Crc32(quint32 crc, const unsigned char* bytes, qint64 size);
