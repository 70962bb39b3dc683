// Watches one pixel of a window and the pointer's shape as the X server shows
// them, as fast as the server answers, until another window is mapped (or it
// is killed): one line "R G B CURSOR" a look, CURSOR being the serial number
// of the pointer's image (it changes whenever the pointer does).
//   vorn_watch WINDOW-ID X Y
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const auto x = static_cast<int16_t>(std::atoi(argv[2]));
    const auto y = static_cast<int16_t>(std::atoi(argv[3]));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
    const auto end = [connection](int code) {
        xcb_disconnect(connection); // the leak checker of a sanitizers' build finds nothing held
        return code;
    };
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                return end(0);
        }
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u), nullptr);
        xcb_xfixes_get_cursor_image_reply_t* cursor =
            xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr);
        if (!image || !cursor) {
            std::free(image);
            std::free(cursor);
            return end(1);
        }
        const uint8_t* p = xcb_get_image_data(image); // a 24-bit visual: blue, green, red, pad
        std::printf("%d %d %d %u\n", p[2], p[1], p[0], cursor->cursor_serial);
        std::fflush(stdout);
        std::free(image);
        std::free(cursor);
    }
}
