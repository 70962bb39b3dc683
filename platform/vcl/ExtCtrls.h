#pragma once
// TImage: a picture drawn at its natural size at the top-left corner of its
// box, neither stretched nor centred; the rest of the box shows the window's
// colour. The picture is a JPEG named by resource path in the form description.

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resource_;
    QImage image_;
};
