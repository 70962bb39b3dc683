// Stands in for a file manager in the end-to-end tests: a small window at a
// given place that starts a drag of one local file when pressed.
//   vorn_dragsource X Y FILE

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

class Source : public QLabel {
public:
    explicit Source(QString file) : QLabel(file), file_(std::move(file)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file_)});
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QString file_;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    Source source(QString::fromLocal8Bit(argv[3]));
    source.setWindowTitle(QStringLiteral("dragsource"));
    source.setMinimumSize(160, 60);
    source.move(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt());
    source.show();
    return app.exec();
}
