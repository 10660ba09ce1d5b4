// The times around the slider: their texts, and the labels through open,
// marks, slider moves and close.

#include "WindowTest.h"

#include "TimeLabels.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <limits>

namespace {

// Hours are not padded and may pass 99, and negative seconds clamp to zero. For example, 2412 = 40
// × 60 + 12 gives 0:40:12.
TEST(TimeText, ShowsWholeSecondsAsHoursMinutesAndSeconds) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{0, "0:00:00"},     {9, "0:00:09"},       {59, "0:00:59"},       {60, "0:01:00"},
                 {83, "0:01:23"},    {3599, "0:59:59"},    {3600, "1:00:00"},     {2412, "0:40:12"},
                 {36000, "10:00:00"}, {360000, "100:00:00"}, {-5, "0:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(times::Clock(c.seconds), QString::fromLatin1(c.text)) << c.seconds;

    EXPECT_EQ(times::StartText(83), QStringLiteral("Start 0:01:23"));
    EXPECT_EQ(times::EndText(125), QStringLiteral("End 0:02:05"));
    EXPECT_EQ(times::PositionText(100, 2412), QStringLiteral("0:01:40 / 0:40:12"));
    // Marked is the gap between the marks: 125 − 83 = 42 seconds.
    EXPECT_EQ(times::MarkedText(83, 125), QStringLiteral("Marked 0:00:42"));
}

// Between whole seconds: the frame on display counted from its second, or
// without a frame rate the hundredth; sums a hair off count as meant.
TEST(TimeText, ShowsATimeBetweenWholeSecondsWithItsFramesOrHundredths) {
    // Worked cases: 0.16 s at 25 fps is 4 frames; 0.7 s at 30 fps is 21 frames; a frame plus a
    // millisecond (12 + 20/30 + 0.001) still counts as frame 20; 1.999 s at 30 fps is 29.97,
    // truncated to 29; with no rate, 0.16 s is shown as .16.
    const struct {
        double seconds;
        double rate;
        const char* text;
    } cases[] = {
        {83.0, 25, "0:01:23"},          {83.16, 25, "0:01:23 +4f"},      {83.16, 0, "0:01:23.16"},
        {12.7, 30, "0:00:12 +21f"},     {12.0 + 20 / 30.0 + 0.001, 30, "0:00:12 +20f"},
        {0.001, 25, "0:00:00 +0f"},     {1.999, 30, "0:00:01 +29f"},     {0.07, 0, "0:00:00.07"},
        {0.3 - 0.1 - 0.2 + 2, 25, "0:00:02"},  {1.1 - 0.1 - 1e-12, 0, "0:00:01"},
        // 30000/1001: second 1 begins with frame 30, at 1.001 s.
        {1.5, 30000 / 1001.0, "0:00:01 +14f"}, {-3, 25, "0:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(times::ExactClock(c.seconds, c.rate), QString::fromLatin1(c.text)) << c.seconds << " at " << c.rate;
    // Given a rate, both sides of the slash carry their frames.
    EXPECT_EQ(times::PositionText(12.7, 12.7, 30), QStringLiteral("0:00:12 +21f / 0:00:12 +21f"));
    // The marks differ by exactly one second, so no frame count follows.
    EXPECT_EQ(times::MarkedText(1.0 / 3 + 0.001, 1.0 + 1.0 / 3 + 0.001, 30), QStringLiteral("Marked 0:00:01"));
    EXPECT_EQ(times::StartText(2.5, 0), QStringLiteral("Start 0:00:02.50"));
}

// 0.42 × 30 = 12.6 is shown as 12 seconds, and 0.999 × 3600 = 3596.4 as 0:59:56 at 99 %. Fractions
// above 1, below 0 or NaN clamp to 100 % or 0 %.
TEST(TimeText, CuttingRoundsBothFiguresDownAndStaysWithinTheSegment) {
    const struct {
        double fraction;
        int seconds;
        const char* text;
    } cases[] = {
        {0.42, 30, "Cutting 42 % \u2014 0:00:12 of 0:00:30"},
        {0.0, 30, "Cutting 0 % \u2014 0:00:00 of 0:00:30"},
        // 0.29 * 100 is 28.999... in doubles.
        {0.29, 100, "Cutting 29 % \u2014 0:00:29 of 0:01:40"},
        {0.999, 3600, "Cutting 99 % \u2014 0:59:56 of 1:00:00"},
        {1.0, 30, "Cutting 100 % \u2014 0:00:30 of 0:00:30"},
        {1.5, 30, "Cutting 100 % \u2014 0:00:30 of 0:00:30"},
        {-0.1, 30, "Cutting 0 % \u2014 0:00:00 of 0:00:30"},
        {std::numeric_limits<double>::quiet_NaN(), 30, "Cutting 0 % \u2014 0:00:00 of 0:00:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(times::CuttingText(c.fraction, c.seconds), QString::fromUtf8(c.text)) << c.fraction;
}

// Units go up by 1000 with one decimal. 1250 gives 1.3 kB, and 999999 would round to 1000.0 kB, so
// it moves up to 1.0 MB. A 64-bit UINTMAX_MAX, about 1.845 × 10^19, gives 18.4 EB.
TEST(TimeText, SavedGivesTheNameTheWholeSecondsAndTheSizeInDecimalUnits) {
    const struct {
        std::uintmax_t bytes;
        const char* text;
    } sizes[] = {{0, "0 bytes"},           {999, "999 bytes"},    {1000, "1.0 kB"},       {1250, "1.3 kB"},
                 {999949, "999.9 kB"},     {999999, "1.0 MB"},    {1200000000, "1.2 GB"}, {5300000000000, "5.3 TB"},
                 {UINTMAX_MAX, "18.4 EB"}};
    for (const auto& c : sizes) EXPECT_EQ(times::SizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;

    EXPECT_EQ(times::SavedText(QStringLiteral("clip.avi"), 42.0, 1200000000, QStringLiteral("/home/me/Videos")),
              QStringLiteral("Saved clip.avi \u2014 0:00:42, 1.2 GB, in /home/me/Videos"));
    // How a smart cut went stands after the size.
    EXPECT_EQ(times::SavedText(QStringLiteral("clip.mp4"), 30.0, 45000000, QStringLiteral("/v"),
                               QStringLiteral("1.2 s re-encoded at the edges")),
              QStringLiteral("Saved clip.mp4 \u2014 0:00:30, 45.0 MB, 1.2 s re-encoded at the edges, in /v"));
    // A cut shortened to the file's end shows the seconds it holds.
    EXPECT_EQ(times::SavedText(QStringLiteral("%1.avi"), 41.96, 512, QStringLiteral("/%2")),
              QStringLiteral("Saved %1.avi \u2014 0:00:41, 512 bytes, in /%2"));
    EXPECT_EQ(times::StoppedText(QStringLiteral("clip.avi")), QStringLiteral("Stopped \u2014 clip.avi is as it was"));
    EXPECT_EQ(times::StoppedText(), QStringLiteral("Stopped \u2014 nothing was written"));
}

// Builds the windows with no file open.
class TimeLabels : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreateWindows();
    }

    // Start, end, position / length, marked length.
    std::vector<QString> Shown() const {
        return {main_->Label2->text(), main_->Label3->text(), main_->Label4->text(), main_->Label5->text()};
    }
    static std::vector<QString> Texts(const char* start, const char* end, const char* position, const char* marked) {
        return {QString::fromUtf8(start), QString::fromUtf8(end), QString::fromUtf8(position), QString::fromUtf8(marked)};
    }
};

// 2412.7 s at 25 fps: 0.7 × 25 = 17.5, truncated to +17f.
TEST_F(TimeLabels, FollowOpenMarksSliderAndCloseAndStayOutOfTheControlsWay) {
    EXPECT_EQ(Shown(), Texts("", "", "", ""));

    detector_->streams = {{media::MEDIATYPE_Video, 2412.7, 25}};
    OpenThroughMenu(QStringLiteral("/clips/recording.mp4"));
    ASSERT_TRUE(ErrorBoxes().empty());
    EXPECT_EQ(Shown(), Texts("Start 0:00:00", "End 0:00:00", "0:00:00 / 0:40:12 +17f", "Marked 0:00:00"));

    toolkit::TTrackBar& slider = *main_->TrackBar1;
    slider.SetPosition(125);
    EXPECT_EQ(Shown(), Texts("Start 0:00:00", "End 0:00:00", "0:02:05 / 0:40:12 +17f", "Marked 0:00:00"));
    main_->actSelEnd->trigger();
    slider.SetPosition(83);
    main_->actSelStrart->trigger();
    EXPECT_EQ(Shown(), Texts("Start 0:01:23", "End 0:02:05", "0:01:23 / 0:40:12 +17f", "Marked 0:00:42"));
    // The end follows a start put past it.
    slider.SetPosition(2000);
    main_->actSelStrart->trigger();
    EXPECT_EQ(Shown(), Texts("Start 0:33:20", "End 0:33:20", "0:33:20 / 0:40:12 +17f", "Marked 0:00:00"));

    // A shorter file clamps the position, and the label with it.
    detector_->streams = {{media::MEDIATYPE_Video, 20.5, 25}};
    OpenThroughMenu(QStringLiteral("/clips/short.mov"));
    // 20.5 s at 25 fps gives +12f, and the earlier position of 2000 is clamped to 20.
    EXPECT_EQ(Shown(), Texts("Start 0:00:00", "End 0:00:00", "0:00:20 / 0:00:20 +12f", "Marked 0:00:00"));

    main_->Close1->trigger();
    EXPECT_EQ(Shown(), Texts("", "", "", ""));
    // After Close, slider moves and marks leave every label empty.
    slider.SetPosition(5);
    main_->actSelEnd->trigger();
    EXPECT_EQ(Shown(), Texts("", "", "", ""));

    // Same font family as the window, and clear of every control of the
    // window's layout, which keep their places.
    const QWidget* client = main_->centralWidget();
    const QWidget* controls[] = {main_->Image1,   main_->Image2,  main_->Label1,
                                 main_->TrackBar1, main_->BitBtn1, main_->ProgressBar1};
    for (const QLabel* label : {main_->Label2, main_->Label3, main_->Label4, main_->Label5}) {
        EXPECT_EQ(label->parentWidget(), client);
        EXPECT_EQ(label->font().family(), main_->font().family()) << label->objectName().toStdString();
        EXPECT_FALSE(label->font().bold());
        EXPECT_TRUE(client->rect().contains(label->geometry()));
        for (const QWidget* control : controls)
            EXPECT_FALSE(label->geometry().intersects(control->geometry()))
                << label->objectName().toStdString() << " over " << control->objectName().toStdString();
    }
    // The slider's exact rectangle and the client size pin the layout the labels must stay clear
    // of.
    EXPECT_EQ(main_->TrackBar1->geometry(), QRect(20, 360, 755, 41));
    EXPECT_EQ(client->size(), QSize(792, 504));
}

// Positions are always ones in the file on screen: a file with sound only
// runs over its sound, told in hundredths.
TEST_F(TimeLabels, AFileWithSoundOnlyShowsTheLengthOfItsSoundAndRunsOverIt) {
    // 192.7 s of sound with no frame rate is shown in hundredths as 0:03:12.70, with a maximum of
    // 192.
    detector_->streams = {{media::MEDIATYPE_Audio, 192.7}, {media::MEDIATYPE_Audio, 95.0}};
    OpenThroughMenu(QStringLiteral("/clips/song.ogg"));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:00 / 0:03:12.70"));
    EXPECT_EQ(main_->TrackBar1->Max(), 192);

    detector_->streams = {{media::MEDIATYPE_Video, 3600.0, 25}, {media::MEDIATYPE_Audio, 3600.0}};
    OpenThroughMenu(QStringLiteral("/clips/clip.avi"));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:00:00 / 1:00:00"));
    // After the hour-long video, a sound file's positions are its own.
    main_->TrackBar1->SetPosition(3600);
    detector_->streams = {{media::MEDIATYPE_Audio, 180.0}};
    OpenThroughMenu(QStringLiteral("/clips/short.wav"));
    EXPECT_EQ(main_->Label4->text(), QStringLiteral("0:03:00 / 0:03:00"));
    EXPECT_EQ(main_->TrackBar1->Max(), 180);
}

TEST_F(TimeLabels, FitTheirLongestTextsInTheirOwnWidth) {
    // 360000 s is 100:00:00. An end mark at 359999 gives the widest start, end, position and
    // marked texts.
    detector_->streams = {{media::MEDIATYPE_Video, 360000.0}};
    OpenThroughMenu(QStringLiteral("/clips/long.mkv"));
    main_->TrackBar1->SetPosition(359999);
    main_->actSelEnd->trigger();
    for (const QLabel* label : {main_->Label2, main_->Label3, main_->Label4, main_->Label5}) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->height());
    }
    const QFontMetrics metrics(main_->Label5->font());
    // The cutting text for 99:59:59 at 99 % must also fit Label5.
    EXPECT_LE(metrics.horizontalAdvance(times::CuttingText(0.999, 359999)), main_->Label5->width());
}

} // namespace
