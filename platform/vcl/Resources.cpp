/*
 * Builds string tables from resource-script text into id-to-text hashes. The executable's own
 * table is read once from the embedded Qt resource. A pointer to the module in use falls back to
 * that native module when unset.
 */
#include "platform/vcl/Resources.h"

#include <QFile>
#include <QStringView>

namespace {

// Not owned; null selects the native module.
TResourceModule* current = nullptr;

// Reads a quoted resource-script text starting just after its opening quote.
bool ParseQuoted(QStringView line, qsizetype pos, QString& out)
{
    out.clear();
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == u'"') {
            if (pos < line.size() && line[pos] == u'"') {
                out += u'"';
                ++pos;
                continue;
            }
            return true;
        }
        if (c == u'\\' && pos < line.size()) {
            const QChar e = line[pos++];
            out += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e;
            continue;
        }
        out += c;
    }
    return false; // no closing quote
}

} // namespace

QHash<int, QString> ParseStringTable(const QString& script)
{
    QHash<int, QString> table;
    const auto lines = QStringView(script).split(u'\n');
    for (QStringView line : lines) {
        line = line.trimmed();
        const qsizetype comma = line.indexOf(u',');
        // Skips lines without a comma or starting with one, such as STRINGTABLE and the braces.
        if (comma <= 0)
            continue;
        bool ok = false;
        const int id = line.left(comma).trimmed().toInt(&ok);
        if (!ok)
            continue;
        const qsizetype quote = line.indexOf(u'"', comma);
        if (quote < 0 || !line.mid(comma + 1, quote - comma - 1).trimmed().isEmpty())
            continue;
        QString text;
        if (ParseQuoted(line, quote + 1, text))
            table.insert(id, text);
    }
    return table;
}

TNativeResourceModule::TNativeResourceModule()
{
    QFile file(QStringLiteral(":/vorn/StringTable.rc"));
    if (file.open(QIODevice::ReadOnly))
        strings_ = ParseStringTable(QString::fromUtf8(file.readAll()));
}

QString TNativeResourceModule::String(int ident) const
{
    return strings_.value(ident);
}

TResourceModule& NativeResourceModule()
{
    // Built on first use only, and once; a missing or unreadable resource leaves the table empty.
    static TNativeResourceModule module;
    return module;
}

TResourceModule& CurrentResourceModule()
{
    return current ? *current : NativeResourceModule();
}

void SetCurrentResourceModule(TResourceModule* module)
{
    current = module;
}
