#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Jpeg.h"

#include <QFile>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(const QString& resourcePath)
{
    resource_ = resourcePath;
    QFile file(resourcePath);
    image_ = file.open(QIODevice::ReadOnly) ? DecodeJpeg(file.readAll()) : QImage();
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (!image_.isNull())
        painter.drawImage(QPoint(0, 0), image_);
}
