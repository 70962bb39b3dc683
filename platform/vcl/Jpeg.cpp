/*
 * Decodes JPEG bytes into a 24-bit RGB QImage through libjpeg. An error manager jumps back into
 * the decoder instead of ending the process, and libjpeg's messages are dropped. DecodeJpeg owns
 * the decompressor and the image, Decode holds the setjmp point and does the work, and the
 * decompressor is destroyed after Decode returns on either outcome.
 */
#include "platform/vcl/Jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// pub must stay the first member: libjpeg hands ErrorExit a jpeg_error_mgr pointer, which is cast
// back to the whole struct.
struct TErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf escape;
};

// libjpeg's default handler ends the process; this one returns to the decoder.
[[noreturn]] void ErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<TErrorManager*>(info->err);
    std::longjmp(manager->escape, 1);
}

void SilentMessage(j_common_ptr) {}

// Decodes into `image`; everything with a destructor lives outside this
// function, so that a longjmp out of libjpeg skips nothing.
bool Decode(const QByteArray& data, QImage& image, jpeg_decompress_struct& info, TErrorManager& errors)
{
    // setjmp returns 0 when first called and nonzero when ErrorExit jumps back, which ends the
    // decode as a failure.
    if (setjmp(errors.escape))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // Pictures larger than 16384 pixels on a side are rejected, as are outputs that are not
    // three-channel RGB.
    if (info.output_components != 3 || info.output_width > 16384 || info.output_height > 16384)
        return false;
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB888);
    if (image.isNull())
        return false;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

QImage DecodeJpeg(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    jpeg_decompress_struct info {};
    TErrorManager errors {};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = SilentMessage;
    QImage image;
    const bool ok = Decode(data, image, info, errors);
    jpeg_destroy_decompress(&info);
    // A partly filled image is dropped on failure.
    return ok ? image : QImage();
}
