// JPEG data: decoding anything returns, with a picture or without one.

#include "platform/vcl/Jpeg.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QImage image = DecodeJpeg(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!image.isNull() && (image.width() <= 0 || image.height() <= 0))
        std::abort();
    return 0;
}
