/*
 * Draws a JPEG from resources at its natural size. For each device pixel ratio it picks among the
 * base picture and its @1.25x, @1.5x and @2x files, all decoded once in setPicture.
 */
#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Jpeg.h"

#include <QFile>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

namespace {

QImage DecodeResource(const QString& path)
{
    QFile file(path);
    // A path that cannot be opened gives a null image, which setPicture and paintEvent treat as
    // nothing to draw.
    return file.open(QIODevice::ReadOnly) ? DecodeJpeg(file.readAll()) : QImage();
}

constexpr qreal variantRatios[] = {1.25, 1.5, 2};

} // namespace

void TImage::setPicture(const QString& resourcePath)
{
    resource_ = resourcePath;
    image_ = DecodeResource(resourcePath);
    variants_.clear();
    const qsizetype dot = resourcePath.lastIndexOf(u'.');
    for (const qreal ratio : variantRatios) {
        if (dot < 0 || image_.isNull())
            break;
        QImage variant = DecodeResource(resourcePath.left(dot) + QStringLiteral("@%1x").arg(ratio) + resourcePath.mid(dot));
        if (variant.isNull())
            continue;
        variant.setDevicePixelRatio(ratio);
        variants_.append(variant);
    }
    update();
}

QImage TImage::imageFor(qreal devicePixelRatio) const
{
    if (devicePixelRatio <= 1 || variants_.isEmpty())
        return image_;
    for (const QImage& variant : variants_) {
        // The 0.01 allowance lets a ratio just above a variant still use it: 1.255 takes the 1.25
        // picture.
        if (variant.devicePixelRatio() >= devicePixelRatio - 0.01)
            return variant;
    }
    return variants_.last();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!image_.isNull())
        painter.drawImage(QPoint(0, 0), imageFor(devicePixelRatioF()));
}
