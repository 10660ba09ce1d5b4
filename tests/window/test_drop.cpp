// Files dropped on the main window open as File > Open's choice does.

#include "WindowTest.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class Drop : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        detector_->streams = {{media::MEDIATYPE_Video, 12.5}};
        for (const char* name : {"first.avi", "second.avi"}) std::ofstream(appDir_ / name) << "clip";
    }

    // Drops `urls` on the window; true when the window took the drop.
    bool DropUrls(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        // Qt hands a drop only to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main_.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main_.get(), &drop);
        return drop.isAccepted();
    }

    QUrl Local(const char* name) const { return QUrl::fromLocalFile(QString::fromStdString((appDir_ / name).string())); }
};

TEST_F(Drop, TheFirstLocalFileOpensAndEverythingElseIsIgnored) {
    EXPECT_TRUE(DropUrls({QUrl("https://example.org/clip.avi"), Local("first.avi"), Local("second.avi")}));
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(main_->MediaFile.toStdString(), (appDir_ / "first.avi").string());
    EXPECT_EQ(main_->windowTitle().toStdString(), "Velmora - " + (appDir_ / "first.avi").string());
    EXPECT_EQ(main_->TrackBar1->Max(), 12);
    // The open dialog is not involved: it still offers nothing.
    EXPECT_TRUE(main_->OpenDialog1->FileName().isEmpty());
}

TEST_F(Drop, NothingLocalChangesNothing) {
    EXPECT_FALSE(DropUrls({QUrl("https://example.org/clip.avi"), Local("missing.avi")}));
    EXPECT_TRUE(main_->MediaFile.isEmpty());
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(main_->Detector, nullptr);
}

} // namespace
