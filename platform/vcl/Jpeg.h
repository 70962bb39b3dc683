#pragma once
// JPEG pictures, decoded by VORN's own call into libjpeg.

#include <QByteArray>
#include <QImage>

// The decoded picture, or a null image when the data is not a JPEG libjpeg
// can decode. Never ends the process, whatever the data.
QImage DecodeJpeg(const QByteArray& data);
