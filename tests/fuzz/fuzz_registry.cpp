// The registry file: anything at all is either refused or read, and what is
// read is written back so that it reads the same again.

#include "platform/win32/Registry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TRegistryData> first = ParseRegistryFile(content);
    if (!first)
        return 0;
    const std::optional<TRegistryData> again = ParseRegistryFile(FormatRegistryFile(*first));
    if (!again || again->keys.size() != first->keys.size())
        std::abort();
    for (qsizetype k = 0; k < first->keys.size(); ++k) {
        const TRegistryKey& a = first->keys[k];
        const TRegistryKey& b = again->keys[k];
        if (a.path.compare(b.path, Qt::CaseInsensitive) != 0 || a.values.size() != b.values.size())
            std::abort();
        for (qsizetype v = 0; v < a.values.size(); ++v) {
            if (a.values[v].name != b.values[v].name || a.values[v].data != b.values[v].data)
                std::abort();
        }
    }
    return 0;
}
