#pragma once
// TImage: a picture drawn at its natural size at the top-left corner of its
// box, neither stretched nor centred; the rest of the box shows the window's
// colour. The picture is a JPEG named by resource path in the form description.
// On a screen with more device pixels than logical ones (scale 1.25, 1.5, 2)
// the same picture drawn for that ratio (NAME@2x.jpg beside NAME.jpg) is shown
// at the same logical size, where there is one; at scale 1, NAME.jpg itself.

#include <QImage>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)

public:
    explicit TImage(QWidget* parent = nullptr);

    QString picture() const { return resource_; }
    // Loads and decodes the JPEG at a resource path; an undecodable one shows nothing.
    void setPicture(const QString& resourcePath);
    const QImage& image() const { return image_; }
    // The picture drawn for a device pixel ratio: the variant nearest above
    // it (the largest there is, beyond), its ratio set so that it keeps the
    // picture's logical size.
    QImage imageFor(qreal devicePixelRatio) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resource_;
    QImage image_;
    QList<QImage> variants_; // the picture for ratios above 1, in rising order
};
