#include "OutputKinds.h"

#include <thread>

namespace media {

namespace {

struct KindFacts {
    Container container;
    const GUID* subtype;
    PictureForm pictures;
    SoundForm sound;
};

constexpr KindFacts kKinds[] = {
    {Container::Avi, &MEDIASUBTYPE_Avi, PictureForm::Rgb24, SoundForm::Pcm16},
    {Container::Matroska, &MEDIASUBTYPE_Matroska, PictureForm::Lossless, SoundForm::Decoded},
    {Container::Mp4, &MEDIASUBTYPE_Mp4, PictureForm::Yuv420, SoundForm::AacFloat},
    {Container::Wav, &MEDIASUBTYPE_WAVE, PictureForm::None, SoundForm::DecodedPacked},
    {Container::Flac, &MEDIASUBTYPE_Flac, PictureForm::None, SoundForm::Decoded},
    {Container::M4a, &MEDIASUBTYPE_M4a, PictureForm::None, SoundForm::AacFloat},
    {Container::Mp3, &MEDIASUBTYPE_Mp3, PictureForm::None, SoundForm::Copied},
};

const KindFacts& FactsOf(Container container) {
    for (const KindFacts& kind : kKinds)
        if (kind.container == container) return kind;
    return kKinds[0];
}

} // namespace

const GUID& SubtypeOf(Container container) { return *FactsOf(container).subtype; }

std::optional<Container> ContainerOf(const GUID& subtype) {
    for (const KindFacts& kind : kKinds)
        if (*kind.subtype == subtype) return kind.container;
    return std::nullopt;
}

bool SoundOnly(Container container) { return FactsOf(container).pictures == PictureForm::None; }

PictureForm PicturesOf(Container container) { return FactsOf(container).pictures; }

SoundForm SoundOf(Container container) { return FactsOf(container).sound; }

// Chosen by the benchmark and the exactness tests: at CRF 18 "veryfast"
// falls below 40 dB against the AVI on finely detailed pictures; "faster"
// holds it and takes about half as long again, "medium" more than twice as
// long as "faster" (6 s of grainy 720p on one thread: 15.3 s, 23.9 s, 52 s).
const char* X264Preset() { return "faster"; }

int Ffv1Slices() { return PreferredFfv1Slices(std::thread::hardware_concurrency()); }

int PreferredFfv1Slices(unsigned cores) { return cores > 4 ? 16 : 4; }

} // namespace media
