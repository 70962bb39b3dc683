#pragma once
// The resources in use: the executable's own, or a translated module put in
// their place while another language is active.

#include <QHash>
#include <QString>

class TResourceModule {
public:
    virtual ~TResourceModule() = default;
    // The text of a string-table id; empty when this module's table lacks it.
    virtual QString String(int ident) const = 0;
};

// A string table in resource-script form:
//   STRINGTABLE
//   {
//     500, "text"
//   }
// Inside a text, "" stands for one quote and \\, \n, \t for what they say.
// Lines that do not match are ignored.
QHash<int, QString> ParseStringTable(const QString& script);

// The executable's own resources: the string table embedded at :/vorn/StringTable.rc.
class TNativeResourceModule final : public TResourceModule {
public:
    TNativeResourceModule();
    QString String(int ident) const override;

private:
    QHash<int, QString> strings_;
};

TResourceModule& NativeResourceModule();
TResourceModule& CurrentResourceModule();
// Puts a module in use (nullptr: the executable's own). The caller keeps ownership.
void SetCurrentResourceModule(TResourceModule* module);
