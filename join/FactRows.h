#pragma once
// Facts as VORN's boxes and tooltips list them, a label and its value or a
// sentence alone, and the figures they are written with, in the language in
// force.

#include <QList>
#include <QString>
#include <QtGlobal>

struct TFact {
    QString label;
    QString value; // empty: the label is a sentence (both empty: a gap between groups)
};
using TFactList = QList<TFact>;

// One fact to a line: "label:\tvalue" where `tabbed` (a box draws those lines
// as a table of two columns), else "label: value" (a tooltip read as text).
QString FactLines(const TFactList& facts, bool tabbed);

// A number of bytes: "65.536 byte (64 KiB)" in Italian, "65,536 bytes (64 KiB)"
// in English; the binary unit only where it is exact.
QString BytesText(qint64 bytes);
// A chip's size in its binary unit: "64 KiB", "16 MiB".
QString ChipSizeText(qint64 bytes);
// Upper-case hexadecimal of `digits` digits: "1B43EABD".
QString HexText(quint32 value, int digits);
// A byte sum as programmer software shows it: "0x007F8000 (16 bit: 0x8000)".
QString SumText(quint32 sum);
// An address line: "A15".
QString LineText(int line);
