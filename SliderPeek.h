#pragma once
// The picture under the slider: quick looks at the times the slider moves
// to, grabbed on a thread of its own so that the window never waits for one.

#include "MediaDet.h"

#include <QImage>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SliderPeek : public QObject {
    Q_OBJECT
public:
    // The pictures' box: a picture is as large as fits in it, in its shape.
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 160;

    explicit SliderPeek(QObject* parent = nullptr) : QObject(parent) {}
    ~SliderPeek() override { Stop(); }
    SliderPeek(const SliderPeek&) = delete;
    SliderPeek& operator=(const SliderPeek&) = delete;

    // Looks through `look` from now on (none: no pictures); the thread
    // "slider-peek" runs while there is one.
    void Start(std::unique_ptr<media::IQuickLook> look);
    // Waits for the grab under way, then lets the look go.
    void Stop();

    // The picture at `time` (seconds) is wanted; one asked for before and
    // not yet begun is dropped, as the slider has passed it.
    void Ask(double time);

signals:
    // On the UI thread: the picture at `time`, of the look started last.
    void Grabbed(double time, const QImage& picture);

private:
    void Run(int session);

    // All the following fields are protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<double> asked_;
    bool quit_ = false;

    // Owned by the UI thread; the look is used by the peek's thread alone
    // while it runs. Pictures of an earlier look still on their way to the
    // UI thread carry an older session.
    std::unique_ptr<media::IQuickLook> look_;
    int session_ = 0;
    std::thread thread_;
};
