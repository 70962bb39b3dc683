// Leaves an in-place save of a file interrupted, as a crash of VORN half way
// through its rewrite would: the file's journal beside it, its record in the
// state folder of this environment.
//
//   vorn_interrupt FILE

#include "tests/support/TestFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString file = QFile::decodeName(argv[1]);
    return InterruptSaveInPlace(file, 2 * QFileInfo(file).size() + 1) ? 0 : 1;
}
