// The file named on the command line opens as File > Open's choice does.

#include "WindowTest.h"

#include <QDir>
#include <QLabel>

namespace fs = std::filesystem;

namespace {

// Each test's detector reports one video stream lasting 12.5 s.
class CommandLine : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
        detector_->streams = {{media::MEDIATYPE_Video, 12.5}};
    }
};

TEST_F(CommandLine, ARelativeNameOpensByItsFullPath) {
    // OpenFile resolves the relative name against the current directory, which is restored so that
    // later tests start from the old one.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(appDir_.string()));
    main_->OpenFile(QStringLiteral("clips/phone.mp4"));
    QDir::setCurrent(previous);

    const std::string full = (appDir_ / "clips/phone.mp4").string();
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(detector_->opened, std::vector<fs::path>{full});
    EXPECT_EQ(main_->windowTitle().toStdString(), "Velmora - " + full);
    // The slider counts whole seconds, so 12.5 s gives a maximum of 12, while the time label keeps
    // the .50.
    EXPECT_EQ(main_->TrackBar1->Max(), 12);
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:00 / 0:00:12.50"));
}

TEST_F(CommandLine, AnUnreadableFileIsReportedOnceAndLeavesTheWindowIdle) {
    // The box shows the detector's message with a period added, and the window keeps no detector.
    detector_->openError = "Cannot open /clips/bad.mp4: Permission denied";
    main_->OpenFile(QStringLiteral("/clips/bad.mp4"));
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes()[0].text, QStringLiteral("Cannot open /clips/bad.mp4: Permission denied."));
    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(main_->Detector, nullptr);
    EXPECT_TRUE(main_->Label4->text().isEmpty());
}

} // namespace
