/*
 * Runs quick looks on a thread of its own. Start hands the look to Run, and Ask overwrites the
 * single wanted time under the mutex and wakes the thread. The thread takes that time, grabs a
 * preview, crops the frame's area, scales it into the box and posts it to the UI thread. Stop
 * raises quit, joins, then lets the look go, and each posted picture carries the session it began
 * in.
 */
#include "SliderPeek.h"

#include "MediaPreview.h"

#include <pthread.h>

#include <vector>

void SliderPeek::Start(std::unique_ptr<media::IQuickLook> look) {
    Stop();
    if (!look)
        return;
    look_ = std::move(look);
    quit_ = false;
    thread_ = std::thread([this, session = ++session_] { Run(session); });
}

void SliderPeek::Stop() {
    // Bumped even when no thread runs, so that pictures still queued from an earlier look fail the
    // check in Run.
    ++session_;
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        asked_.reset();
    }
    wake_.notify_one();
    thread_.join();
    look_.reset();
}

void SliderPeek::Ask(double time) {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        asked_ = time;
    }
    wake_.notify_one();
}

void SliderPeek::Run(int session) {
    pthread_setname_np(pthread_self(), "slider-peek");
    // Grabbed at the previews' size, the pictures the marks' previews hold
    // are answered at once; only the frame's part is kept and made small.
    std::vector<std::uint8_t> bgr;
    for (;;) {
        double time = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || asked_; });
            if (quit_)
                return;
            time = *asked_;
            // Cleared so that the wait blocks until the next Ask.
            asked_.reset();
        }
        media::PictureArea area;
        bool grabbed = false;
        try {
            grabbed = look_->PreviewAt(time, media::kPreviewWidth, media::kPreviewHeight, bgr, area);
        } catch (const std::exception&) {
            // A glance that fails shows nothing; a mark there says why.
        }
        if (!grabbed)
            continue;
        // Wraps bgr without copying it; copy() below gives the picture its own pixels before bgr
        // is reused.
        const QImage preview(bgr.data(), media::kPreviewWidth, media::kPreviewHeight, media::kPreviewWidth * 3,
                             QImage::Format_BGR888);
        const QImage picture = preview.copy(area.left, area.top, area.width, area.height)
                                   .scaled(kWidth, kHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QMetaObject::invokeMethod(
            this,
            [this, session, time, picture] {
                if (session == session_)
                    emit Grabbed(time, picture);
            },
            Qt::QueuedConnection);
    }
}
