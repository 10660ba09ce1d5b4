#include "OutputFile.h"

#include "FileWriter.h"
#include "OutputEncoders.h"
#include "TargetFile.h"
#include "av_errors.h"
#include "av_owners.h"

#include <algorithm>
#include <numeric>

namespace media {

namespace fs = std::filesystem;

namespace {

const char* MuxerName(Container container) {
    switch (container) {
    case Container::Matroska: return "matroska";
    case Container::Mp4: return "mp4";
    case Container::Wav: return "wav";
    case Container::Flac: return "flac";
    case Container::M4a: return "ipod";  // MP4 branded for sound, as players expect of .m4a
    case Container::Mp3: return "mp3";
    case Container::Avi: break;
    }
    return "avi";
}

// The source's title and creation time, under the names the muxer writes
// them by: the RIFF kinds' INFO chunks are named by their own four letters.
void CarryTags(const StreamDescription& source, Container container, AVDictionary** tags) {
    const bool avi = container == Container::Avi || container == Container::Wav;
    if (source.title) av_dict_set(tags, avi ? "INAM" : "title", source.title->c_str(), 0);
    if (source.creationTime) av_dict_set(tags, avi ? "ICRD" : "creation_time", source.creationTime->c_str(), 0);
}

// A movie time scale every track's divides, so that the edit lists of an
// MP4's pictures and sound copied from the source (which start before the
// cut and end after it) say their lengths exactly; 0 where none fits.
int ExactMovieTimescale(const AVFormatContext* output) {
    std::int64_t scale = 1;
    for (unsigned i = 0; i < output->nb_streams; ++i) {
        const std::int64_t den = output->streams[i]->time_base.den;
        if (den <= 0) return 0;
        scale = scale / std::gcd(scale, den) * den;
        if (scale > INT32_MAX) return 0;
    }
    return static_cast<int>(scale);
}

} // namespace

// Members go in reverse order: the muxer is done before its writer, and
// the writer before the temporary file is let go.
struct OutputFile::State {
    State(const fs::path& file, Container kind) : target(file), container(kind), temporary(OutputTarget(file), file) {}
    fs::path target;  // as the user named it, for messages
    Container container;
    TemporaryFile temporary;
    // The AVI's and Matroska's muxers only write and seek; MP4's moves its
    // index to the front at the end by reading the file back, which goes
    // through FFmpeg's own file I/O.
    std::unique_ptr<FileWriter> writer;
    av::OutputFormatPtr output;
    std::vector<AVRational> timeBases;  // of the packets as they come
    // A stream without an encoder is written as it comes: the AVI's raw
    // pictures and sound, WAV's PCM, the source's own packets.
    std::vector<std::unique_ptr<StreamEncoder>> encoders;

    void Mux(int stream, AVPacket* packet, AVRational timeBase) {
        AVFormatContext* out = output.get();
        packet->stream_index = stream;
        av_packet_rescale_ts(packet, timeBase, out->streams[stream]->time_base);
        // The AVI's raw packets come in order; encoders reorder theirs.
        av::CheckWrite(container == Container::Avi ? av_write_frame(out, packet) : av_interleaved_write_frame(out, packet),
                       target);
    }
};

OutputFile::OutputFile(const fs::path& target, Container container, const std::vector<StreamDescription>& streams)
    : state_(std::make_unique<State>(target, container)) {
    State& s = *state_;
    const bool readsBack = container == Container::Mp4 || container == Container::M4a;
    const std::string url = ProcPath(s.temporary.Fd());
    AVFormatContext* raw = nullptr;
    av::CheckWrite(avformat_alloc_output_context2(&raw, nullptr, MuxerName(container), url.c_str()), target);
    s.output.reset(raw);
    const bool globalHeader = raw->oformat->flags & AVFMT_GLOBALHEADER;
    for (const StreamDescription& description : streams) {
        AVStream* stream = avformat_new_stream(raw, nullptr);
        if (!stream) throw MediaError("Out of memory");
        s.timeBases.push_back(description.timeBase);
        av::Check(avcodec_parameters_copy(stream->codecpar, description.parameters.get()), "Cannot write", target);
        stream->sample_aspect_ratio = stream->codecpar->sample_aspect_ratio;  // the muxer writes the stream's
        stream->time_base = description.timeBase;
        if (!description.displayMatrix.empty()) {
            std::uint8_t* matrix =
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, description.displayMatrix.size());
            if (!matrix) throw MediaError("Out of memory");
            std::copy(description.displayMatrix.begin(), description.displayMatrix.end(), matrix);
        }
        if (!description.encoder) {
            s.encoders.push_back(nullptr);
            continue;
        }
        // The encoders' times need not say the rate (the source's own
        // times in its own ticks, or reordered): the description does.
        if (description.IsVideo()) stream->avg_frame_rate = stream->r_frame_rate = description.frameRate;
        auto encoder = std::make_unique<StreamEncoder>(description, globalHeader, target);
        encoder->DescribeOutput(stream->codecpar);
        stream->time_base = encoder->TimeBase();
        s.encoders.push_back(std::move(encoder));
    }
    if (!streams.empty()) CarryTags(streams.front(), container, &raw->metadata);
    av::Dictionary options;
    if (readsBack) {
        av::CheckWrite(avio_open(&raw->pb, url.c_str(), AVIO_FLAG_WRITE), target);
        options.Set("movflags", "+faststart");
        const bool copies = container == Container::Mp4 &&
                            std::any_of(streams.begin(), streams.end(),
                                        [](const StreamDescription& stream) { return !stream.encoder; });
        if (const int scale = copies ? ExactMovieTimescale(raw) : 0)
            options.Set("movie_timescale", std::to_string(scale).c_str());
    } else {
        // The file stays seekable, so that the muxer can go back to its
        // header: the AVI's OpenDML RIFF chunks past 1 GiB and its indexes,
        // Matroska's cues and duration.
        s.writer = std::make_unique<FileWriter>(s.temporary.Fd(), target);
        raw->pb = s.writer->Io();
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // Uncompressed RGB in AVI is stored bottom-up (positive height), which
    // is what every reader expects; the chains deliver the rows that way.
    if (container == Container::Avi) options.Set("flipped_raw_rgb", "1");
    // Past 4 GiB a RIFF size no longer fits: such a WAV becomes RF64.
    if (container == Container::Wav) options.Set("rf64", "auto");
    av::CheckWrite(avformat_write_header(raw, options.Address()), target);
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(int stream, AVPacket* packet) {
    State& s = *state_;
    const auto index = static_cast<std::size_t>(stream);
    if (!s.encoders[index]) return s.Mux(stream, packet, s.timeBases[index]);
    StreamEncoder& encoder = *s.encoders[index];
    encoder.Send(packet, [&](AVPacket* encoded) { s.Mux(stream, encoded, encoder.TimeBase()); });
}

void OutputFile::Drain() {
    State& s = *state_;
    for (std::size_t i = 0; i < s.encoders.size(); ++i)
        if (StreamEncoder* encoder = s.encoders[i].get())
            encoder->Drain([&](AVPacket* encoded) { s.Mux(int(i), encoded, encoder->TimeBase()); });
}

void OutputFile::Commit(ExistingTarget existing) {
    State& s = *state_;
    AVFormatContext* output = s.output.get();
    av::CheckWrite(av_write_trailer(output), s.target);
    // A full disk may show only when the last buffer goes out.
    avio_flush(output->pb);
    av::CheckWrite(output->pb->error, s.target);
    if (s.writer) s.writer->Close();
    else av::CheckWrite(avio_closep(&output->pb), s.target);
    s.temporary.PutInPlace(existing);
}

} // namespace media
