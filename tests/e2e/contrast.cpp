// The highest contrast (WCAG 2) of any pixel in a window's rectangle against
// a ground colour, as the X server shows the pixels: whether text drawn there
// can be read.
//   vorn_contrast WINDOW-ID X Y WIDTH HEIGHT R G B
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

double Luminance(double r, double g, double b)
{
    const auto linear = [](double v) {
        v /= 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 9)
        return 2;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const auto x = static_cast<int16_t>(std::atoi(argv[2])), y = static_cast<int16_t>(std::atoi(argv[3]));
    const auto w = static_cast<uint16_t>(std::atoi(argv[4])), h = static_cast<uint16_t>(std::atoi(argv[5]));
    const double ground = Luminance(std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]));
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, w, h, ~0u), nullptr);
    if (!image)
        return 1;
    const uint8_t* p = xcb_get_image_data(image); // a 24-bit visual: blue, green, red, pad
    const int pixels = xcb_get_image_data_length(image) / 4;
    double best = 1;
    for (int i = 0; i < pixels; ++i) {
        const double l = Luminance(p[4 * i + 2], p[4 * i + 1], p[4 * i]);
        best = std::max(best, (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05));
    }
    std::printf("%.2f\n", best);
    std::free(image);
    xcb_disconnect(connection);
    return 0;
}
