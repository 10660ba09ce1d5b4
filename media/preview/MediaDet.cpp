#include "MediaDet.h"

#include "BitmapFile.h"
#include "DecodeAhead.h"
#include "FrameGrabber.h"
#include "Picture.h"
#include "PreviewCache.h"
#include "av_decoder.h"
#include "av_open.h"

#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

namespace media {

namespace {

bool IsVideo(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Every call takes the detector from the worker that decodes ahead: a grab
// leaves the pictures of the next few whole seconds decoding on it, where
// the window's marks go next, while nobody asks. The worker gives way within
// a frame.
class MediaDet final : public IMediaDet, public std::enable_shared_from_this<MediaDet> {
public:
    MediaDet() = default;
    ~MediaDet() override { ahead_.Stop(); }
    MediaDet(const MediaDet&) = delete;
    MediaDet& operator=(const MediaDet&) = delete;

    void put_Filename(const std::filesystem::path& file) override {
        Hold hold(ahead_);
        ahead_.Drop();
        grabber_.reset();
        converter_.reset();
        previews_.Clear();
        input_.reset();
        ++generation_;
        current_ = 0;
        file_ = file;
        input_ = av::OpenInput(file, interrupter_);
        unread_ = true;
    }

    long get_OutputStreams() const override {
        Hold hold(ahead_);
        return StreamCount();
    }

    void put_CurrentStream(long index) override {
        Hold hold(ahead_);
        if (index < 0 || index >= StreamCount())
            throw MediaError("No stream " + std::to_string(index) + " in " + file_.string());
        current_ = index;
    }

    GUID get_StreamType() const override {
        Hold hold(ahead_);
        const AVStream* stream = Current();
        if (!stream) return GUID_NULL;
        if (IsVideo(stream)) return MEDIATYPE_Video;
        return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? MEDIATYPE_Audio : GUID_NULL;
    }

    REFTIME get_StreamLength() const override {
        Hold hold(ahead_);
        const AVStream* stream = Current();
        return stream ? Length(stream).value_or(0.0) : 0.0;
    }

    double get_FrameRate() const override {
        Hold hold(ahead_);
        const AVStream* stream = Current();
        if (!stream || !IsVideo(stream)) return 0;
        const AVRational rate =
            av_guess_frame_rate(input_.get(), const_cast<AVStream*>(stream), nullptr);
        return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    }

    bool WriteBitmapBits(REFTIME time, int width, int height, const std::filesystem::path& file) override {
        Hold hold(ahead_);
        ahead_.Drop();
        std::error_code ec;
        if (width <= 0 || height <= 0 || std::int64_t{width} * height > av::kMaxPixels) {
            std::filesystem::remove(file, ec);
            throw MediaError("Cannot write the bitmap " + file.string() + ": no picture can be " +
                             std::to_string(width) + " x " + std::to_string(height));
        }
        av::FrameGrabber* grabber = Grabber(time);
        // The slider's positions are whole seconds; only they are held.
        const std::int64_t second = std::floor(time) == time ? static_cast<std::int64_t>(time) : -1;
        const std::uint8_t* held = grabber && second >= 0 ? previews_.Find(second, width, height) : nullptr;
        // Once this call is done. The worker starts with the first grab: a
        // detector only asked for lengths never has one.
        if (grabber && second >= 0) {
            ahead_.AimAt({second + 1, width, height});
            ahead_.Start();
        }
        if (grabber && !held) {
            askedWidth_ = width;
            askedHeight_ = height;
            const AVFrame* frame = grabber->FrameAt(grabber->Cursor().Clock().ToTicks(time));
            held = frame && second >= 0 ? previews_.Find(second, width, height) : nullptr;
            if (frame && !held && Scale(frame, grabber->Cursor().Stream(), width, height)) {
                WriteBitmapFile(file, width, height, bgr_->data[0], bgr_->linesize[0]);
                return true;
            }
        }
        if (!held) {
            std::filesystem::remove(file, ec);
            return false;
        }
        WriteBitmapFile(file, width, height, held, std::ptrdiff_t{width} * 3);
        return true;
    }

    std::unique_ptr<IQuickLook> OpenQuickLook() override;

    // For the quick looks of the file opened as `generation`, on `stream`:
    // copies the preview held of `second` into `bgr`.
    bool CopyHeld(std::uint64_t generation, int stream, std::int64_t second, int width, int height,
                  std::vector<std::uint8_t>& bgr) const {
        Hold hold(ahead_);
        if (!HoldsPreviewsOf(generation, stream)) return false;
        const std::uint8_t* held = previews_.Find(second, width, height);
        if (!held) return false;
        bgr.assign(held, held + std::size_t(width) * std::size_t(height) * 3);
        return true;
    }

    // Keeps a preview a quick look decoded, for the marks.
    void Share(std::uint64_t generation, int stream, std::int64_t second, int width, int height,
               const std::vector<std::uint8_t>& bgr) {
        Hold hold(ahead_);
        if (!HoldsPreviewsOf(generation, stream)) return;
        if (std::uint8_t* room = previews_.Add(second, width, height)) std::copy(bgr.begin(), bgr.end(), room);
    }

private:
    // The cache holds pictures of the grabber's stream of the open file.
    bool HoldsPreviewsOf(std::uint64_t generation, int stream) const {
        return generation == generation_ && grabber_ && grabber_->Stream() == stream;
    }

    using Hold = DecodeAhead::Hold;

    long StreamCount() const { return input_ ? static_cast<long>(input_->nb_streams) : 0; }
    const AVStream* Current() const { return input_ && current_ < StreamCount() ? input_->streams[current_] : nullptr; }

    // One frame decoded towards the previews of the next few seconds after
    // a grab, on the decode-ahead worker; false once they are held or only a
    // seek would reach the first one not held. Five seconds: a mark set a
    // few key presses on finds its picture held.
    bool StepAhead(const DecodeAhead::Aim& aim) {
        constexpr std::int64_t kAheadSeconds = 5;
        if (!grabber_) return false;
        std::int64_t second = aim.second;
        while (previews_.Find(second, aim.width, aim.height))
            if (++second == aim.second + kAheadSeconds) return false;
        askedWidth_ = aim.width;
        askedHeight_ = aim.height;
        try {
            return grabber_->StepTowards(grabber_->Cursor().Clock().ToTicks(double(second)));
        } catch (const std::exception&) {
            // Out of memory for a picture kept ahead: the grab that wants it
            // decodes it, and says what fails.
            return false;
        }
    }

    // Seconds from the file's time 0 to the stream's end, when known.
    std::optional<REFTIME> Length(const AVStream* stream) const { return av::StreamLength(input_.get(), stream); }

    // The video stream grabs read: the current one, or the file's main video
    // stream while the current one is not video; -1 when there is none.
    int GrabbedStream() const {
        const AVStream* current = Current();
        if (!current) return -1;
        return IsVideo(current) ? static_cast<int>(current_) : av::BestStream(input_.get(), AVMEDIA_TYPE_VIDEO);
    }

    // The grabber for the video stream a grab at `time` reads; null when
    // there is no frame to show at `time`.
    av::FrameGrabber* Grabber(REFTIME time) {
        if (!(time >= 0)) return nullptr;
        const int index = GrabbedStream();
        if (index < 0) return nullptr;
        const AVStream* stream = input_->streams[index];
        if (const std::optional<REFTIME> length = Length(stream); length && time > *length) return nullptr;
        if (!grabber_ || grabber_->Stream() != index) {
            grabber_.reset();
            previews_.Clear();
            try {
                grabber_ = std::make_unique<av::FrameGrabber>(input_.get(), index, interrupter_, file_, unread_);
            } catch (const MediaError&) {
                return nullptr;  // no decoder for it: no frame to show
            }
            unread_ = false;
            converter_ = std::make_unique<av::PictureConverter>(av::QuarterTurns(stream));
            grabber_->OnSecondPassed([this](std::int64_t second, const AVFrame* frame) { Keep(second, frame); });
        }
        return grabber_.get();
    }

    // The preview of a second the grabber passes, at the size being asked.
    void Keep(std::int64_t second, const AVFrame* frame) {
        std::uint8_t* room = previews_.Add(second, askedWidth_, askedHeight_);
        const PictureArea area = av::FittedArea(grabber_->Cursor().Stream(), askedWidth_, askedHeight_);
        if (room && !converter_->ConvertFitted(frame, askedWidth_, askedHeight_, area, room,
                                               std::ptrdiff_t{askedWidth_} * 3))
            previews_.Remove(second, askedWidth_, askedHeight_);
    }

    // Into bgr_, width x height, the picture fitted inside upright in its
    // displayed shape, with the colour matrix and range the frame declares.
    bool Scale(const AVFrame* frame, const AVStream* stream, int width, int height) {
        if (!bgr_ || bgr_->width != width || bgr_->height != height) {
            bgr_ = av::MakeFrame();
            bgr_->format = AV_PIX_FMT_BGR24;
            bgr_->width = width;
            bgr_->height = height;
            if (av_frame_get_buffer(bgr_.get(), 0) < 0) {
                bgr_.reset();
                return false;
            }
        }
        return converter_->ConvertFitted(frame, width, height, av::FittedArea(stream, width, height), bgr_->data[0],
                                         bgr_->linesize[0]);
    }

    av::Interrupter interrupter_;  // outlives input_, whose I/O it interrupts
    std::filesystem::path file_;
    av::InputFormatPtr input_;
    std::uint64_t generation_ = 0;  // counts the files opened
    long current_ = 0;
    bool unread_ = false;  // nothing read from input_ since it was opened
    std::unique_ptr<av::FrameGrabber> grabber_;  // reads input_: declared after it, destroyed before it
    std::unique_ptr<av::PictureConverter> converter_;  // for the grabber's stream
    av::FramePtr bgr_;
    av::PreviewCache previews_;  // of the grabber's stream
    int askedWidth_ = 0;         // the size of the grab under way
    int askedHeight_ = 0;

    // Every member above is the detector's lock's: ahead_'s, taken by each
    // call's Hold and by the worker for each step. The worker's steps touch
    // grabber_ (and through it input_ and interrupter_), previews_,
    // converter_, askedWidth_ and askedHeight_.
    mutable DecodeAhead ahead_{[this](const DecodeAhead::Aim& aim) { return StepAhead(aim); }};
};

// Its own input and decoder on the detector's file and grabbed stream. The
// detector is held for its preview cache only; opening and decoding happen
// on the calling thread.
class QuickLook final : public IQuickLook {
public:
    QuickLook(std::shared_ptr<MediaDet> detector, std::filesystem::path file, int stream, std::uint64_t generation)
        : detector_(std::move(detector)), file_(std::move(file)), stream_(stream), generation_(generation) {}

    bool PreviewAt(REFTIME time, int width, int height, std::vector<std::uint8_t>& bgr, PictureArea& area) override {
        if (!(time >= 0) || width <= 0 || height <= 0 || std::int64_t{width} * height > av::kMaxPixels) return false;
        if (!Open()) return false;
        const AVStream* stream = input_->streams[stream_];
        if (const std::optional<REFTIME> length = av::StreamLength(input_.get(), stream); length && time > *length)
            return false;
        area = av::FittedArea(stream, width, height);
        // The detector holds the previews of whole seconds only.
        const std::int64_t second = std::floor(time) == time ? static_cast<std::int64_t>(time) : -1;
        if (second >= 0 && detector_->CopyHeld(generation_, stream_, second, width, height, bgr)) return true;
        const AVFrame* frame = grabber_->FrameAt(grabber_->Cursor().Clock().ToTicks(time));
        if (!frame) return false;
        bgr.resize(std::size_t(width) * std::size_t(height) * 3);
        if (!converter_->ConvertFitted(frame, width, height, area, bgr.data(), std::ptrdiff_t{width} * 3)) return false;
        if (second >= 0) detector_->Share(generation_, stream_, second, width, height, bgr);
        return true;
    }

private:
    // Once; a file that cannot be read again shows no quick looks.
    bool Open() {
        if (grabber_) return true;
        if (failed_) return false;
        failed_ = true;
        try {
            input_ = av::OpenInput(file_, interrupter_);
            if (stream_ >= static_cast<int>(input_->nb_streams)) return false;
            grabber_ = std::make_unique<av::FrameGrabber>(input_.get(), stream_, interrupter_, file_, true);
            converter_ = std::make_unique<av::PictureConverter>(av::QuarterTurns(input_->streams[stream_]));
        } catch (const MediaError&) {
            grabber_.reset();
            return false;
        }
        failed_ = false;
        return true;
    }

    std::shared_ptr<MediaDet> detector_;
    std::filesystem::path file_;
    int stream_;
    std::uint64_t generation_;
    bool failed_ = false;
    av::Interrupter interrupter_;  // outlives input_
    av::InputFormatPtr input_;
    std::unique_ptr<av::FrameGrabber> grabber_;  // reads input_: destroyed before it
    std::unique_ptr<av::PictureConverter> converter_;
};

std::unique_ptr<IQuickLook> MediaDet::OpenQuickLook() {
    Hold hold(ahead_);
    const int stream = input_ ? GrabbedStream() : -1;
    if (stream < 0) return nullptr;
    return std::make_unique<QuickLook>(shared_from_this(), file_, stream, generation_);
}

} // namespace

std::shared_ptr<IMediaDet> CreateMediaDet() { return std::make_shared<MediaDet>(); }

} // namespace media
