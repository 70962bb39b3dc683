/*
 * Turns a facts text into an HTML table with one row per line. A tab splits label from value, a
 * line without a tab spans both columns, and an empty line becomes a thin spacer. Spaces next to
 * numbers, and every space in a label, become non-breaking so wrapping never splits them.
 */
#include "platform/vcl/FactsTable.h"

#include <QStringList>

namespace {

constexpr QChar noBreak(0x00A0);

bool HasDigit(const QString& word)
{
    for (const QChar c : word) {
        if (c.isDigit())
            return true;
    }
    return false;
}

// Spaces beside a word with a digit in it become non-breaking: "64 KiB",
// "(16 bit: 0x8000)" and "A15 a 0" stay whole.
QString KeepNumbersWhole(const QString& text)
{
    const QStringList words = text.split(u' ');
    QString joined = words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i)
        joined += (HasDigit(words[i - 1]) || HasDigit(words[i]) ? noBreak : QChar(u' ')) + words[i];
    return joined;
}

QString Cell(const QString& text)
{
    // The non-breaking characters pass escaping unchanged, as it only replaces markup characters.
    return KeepNumbersWhole(text).toHtmlEscaped();
}

} // namespace

QString FactsTable(const QString& facts)
{
    QString rows;
    for (const QString& line : facts.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if (line.isEmpty()) {
            rows += QStringLiteral("<tr><td colspan=\"2\" style=\"font-size:4pt\">&nbsp;</td></tr>");
        } else if (tab < 0) {
            rows += QStringLiteral("<tr><td colspan=\"2\">%1</td></tr>").arg(Cell(line));
        } else {
            QString label = line.left(tab).toHtmlEscaped();
            // Label spaces become non-breaking whether or not there are digits, so a label never
            // wraps.
            label.replace(u' ', noBreak);
            rows += QStringLiteral("<tr><td style=\"padding-right:12px\">%1</td><td>%2</td></tr>")
                        .arg(label, Cell(line.mid(tab + 1)));
        }
    }
    return QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">") + rows + QStringLiteral("</table>");
}
