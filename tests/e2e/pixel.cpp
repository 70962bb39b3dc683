// Prints the colour of one pixel of a window as the X server shows it:
//   vorn_pixel WINDOW-ID X Y   ->   "R G B"
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    bool ok = false;
    const WId window = args[1].toULongLong(&ok, 0);
    const QImage image = app.primaryScreen()->grabWindow(window, args[2].toInt(), args[3].toInt(), 1, 1).toImage();
    if (!ok || image.isNull())
        return 1;
    const QColor c = image.pixelColor(0, 0);
    std::printf("%d %d %d\n", c.red(), c.green(), c.blue());
    return 0;
}
