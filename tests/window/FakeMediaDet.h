#pragma once
// A scripted media detector: streams as the test lists them, and frames that
// are flat pictures whose colour names the second they show.

#include "MediaDet.h"

#include <cstdint>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

struct Stream {
    media::GUID type;
    media::REFTIME length;
    double frameRate = 0;
};

// The colour of the fake frame at `second`.
inline std::uint32_t FrameColour(int second) {
    return 0xFF000000u | (std::uint32_t(second & 0xFF) << 16) | (std::uint32_t((second >> 8) & 0xFF) << 8) | 0x4Du;
}

// Quick looks as flat pictures of the same colours, filling the whole box.
// They note what was asked of them (on the peek's thread), and while held
// each one waits until let go.
class FakeLooks {
public:
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void LetGo() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    std::vector<media::REFTIME> Asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    void Note(media::REFTIME time) {
        std::unique_lock lock(mutex_);
        asked_.push_back(time);
        wake_.wait(lock, [this] { return !held_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<media::REFTIME> asked_;
    bool held_ = false;
};

class FakeQuickLook : public media::IQuickLook {
public:
    explicit FakeQuickLook(std::shared_ptr<FakeLooks> looks) : looks_(std::move(looks)) {}
    bool PreviewAt(media::REFTIME time, int width, int height, std::vector<std::uint8_t>& bgr,
                   media::PictureArea& area) override {
        looks_->Note(time);
        const std::uint32_t argb = FrameColour(int(time));
        bgr.resize(std::size_t(width) * std::size_t(height) * 3);
        for (std::size_t i = 0; i < bgr.size(); i += 3) {
            bgr[i] = std::uint8_t(argb & 0xFF);
            bgr[i + 1] = std::uint8_t((argb >> 8) & 0xFF);
            bgr[i + 2] = std::uint8_t((argb >> 16) & 0xFF);
        }
        area = {0, 0, width, height};
        return true;
    }

private:
    std::shared_ptr<FakeLooks> looks_;
};

class FakeMediaDet : public media::IMediaDet {
public:
    // What put_Filename makes of a file: its streams, or the error it throws.
    std::vector<Stream> streams;
    std::string openError;
    // Frames exist from 0 up to this second; none when there is no video.
    double lastFrame = 1e9;

    // What was asked of it.
    std::vector<std::filesystem::path> opened;
    std::vector<long> streamsVisited;
    std::vector<std::pair<media::REFTIME, std::filesystem::path>> grabs;
    long current = -1;

    void put_Filename(const std::filesystem::path& file) override {
        opened.push_back(file);
        if (!openError.empty())
            throw media::MediaError(openError);
        open_ = streams;
    }
    long get_OutputStreams() const override { return long(open_.size()); }
    void put_CurrentStream(long index) override {
        current = index;
        streamsVisited.push_back(index);
    }
    media::GUID get_StreamType() const override { return open_.at(std::size_t(current)).type; }
    media::REFTIME get_StreamLength() const override { return open_.at(std::size_t(current)).length; }
    double get_FrameRate() const override {
        const Stream& stream = open_.at(std::size_t(current));
        return stream.type == media::MEDIATYPE_Video ? stream.frameRate : 0;
    }

    bool WriteBitmapBits(media::REFTIME time, int width, int height, const std::filesystem::path& file) override {
        grabs.emplace_back(time, file);
        bool video = false;
        for (const Stream& s : open_)
            video = video || s.type == media::MEDIATYPE_Video;
        if (!video || time > lastFrame)
            return false;
        WriteFlatBitmap(file, width, height, FrameColour(int(time)));
        return true;
    }

    // Quick looks are offered while this is set and a video stream is open.
    std::shared_ptr<FakeLooks> looks;
    std::unique_ptr<media::IQuickLook> OpenQuickLook() override {
        bool video = false;
        for (const Stream& s : open_)
            video = video || s.type == media::MEDIATYPE_Video;
        if (!looks || !video)
            return nullptr;
        return std::make_unique<FakeQuickLook>(looks);
    }

private:
    static void Put(std::ofstream& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(char((value >> (8 * i)) & 0xFF));
    }

    static void WriteFlatBitmap(const std::filesystem::path& file, int width, int height, std::uint32_t argb) {
        const int stride = (width * 3 + 3) / 4 * 4;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.put('B');
        out.put('M');
        Put(out, std::uint32_t(54 + stride * height), 4);
        Put(out, 0, 4);
        Put(out, 54, 4);
        Put(out, 40, 4);
        Put(out, std::uint32_t(width), 4);
        Put(out, std::uint32_t(height), 4);
        Put(out, 1, 2);
        Put(out, 24, 2);
        Put(out, 0, 4);
        Put(out, std::uint32_t(stride * height), 4);
        Put(out, 2835, 4);
        Put(out, 2835, 4);
        Put(out, 0, 4);
        Put(out, 0, 4);
        std::string row(std::size_t(stride), '\0');
        for (int x = 0; x < width; ++x) {
            row[std::size_t(3 * x)] = char(argb & 0xFF);
            row[std::size_t(3 * x + 1)] = char((argb >> 8) & 0xFF);
            row[std::size_t(3 * x + 2)] = char((argb >> 16) & 0xFF);
        }
        for (int y = 0; y < height; ++y)
            out.write(row.data(), stride);
    }

    std::vector<Stream> open_;
};

} // namespace fakes
