#pragma once
// Facts drawn as a datasheet draws them: plain lines, "label:\tvalue" or a
// sentence alone (an empty line a gap), become a table of two columns in
// rich text. A label is never broken; a number keeps the words beside it
// (its unit, "0x8000)") on its line, wherever the text wraps.

#include <QString>

QString FactsTable(const QString& facts);
