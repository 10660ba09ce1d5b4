// A cut of a phone-like clip played to its end by a browser: headless
// Chromium's <video>, counting the frames it presents. Browsers are the
// strictest common readers of MP4 (they refuse what desktop players
// forgive), and the one place a stall at a join shows as a clip that never
// ends.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The page plays the file and, when it has ended (or failed), prints one
// line to the console: how many frames were presented, by the last
// requestVideoFrameCallback's own counter, and the decoder's counts.
const char* const kPage = R"(<!doctype html>
<html><body><video id="clip" muted playsinline src="cut.mp4"></video>
<script>
const clip = document.getElementById('clip');
let presented = 0;
function onFrame(now, frame) { presented = frame.presentedFrames; clip.requestVideoFrameCallback(onFrame); }
clip.requestVideoFrameCallback(onFrame);
clip.addEventListener('ended', () => {
  const quality = clip.getVideoPlaybackQuality();
  console.log('PLAYED presented=' + presented + ' decoded=' + quality.totalVideoFrames +
              ' dropped=' + quality.droppedVideoFrames + ' at=' + clip.currentTime + ' of=' + clip.duration);
});
clip.addEventListener('error', () => console.log('PLAYED error=' + (clip.error ? clip.error.code : 0)));
// At half speed a busy machine's software decoder keeps up: no frame is
// dropped for being late.
clip.playbackRate = 0.5;
clip.play().catch(refused => console.log('PLAYED refused=' + refused));
</script></body></html>
)";

// Plays `page` in headless Chromium until it prints its line, or a minute
// has gone by; the browser is then ended. Its console line, or empty.
std::string PlayInChromium(const fs::path& page, const fs::path& dir) {
    const std::string log = fixtures::Quote((dir / "chromium.log").string());
    const std::string command =
        "timeout 60 chromium --headless=new --no-sandbox --disable-gpu --autoplay-policy=no-user-gesture-required "
        "--enable-logging=stderr --v=0 --no-first-run --user-data-dir=" + fixtures::Quote((dir / "profile").string()) +
        " " + fixtures::Quote("file://" + page.string()) + " >/dev/null 2>" + log + " & browser=$!; " +
        "while kill -0 $browser 2>/dev/null && ! grep -q PLAYED " + log + "; do sleep 0.2; done; " +
        "kill $browser 2>/dev/null; wait $browser; grep -a -o 'PLAYED[^\"]*' " + log;
    std::string line;
    fixtures::Run("sh -c " + fixtures::Quote(command), &line);
    return line;
}

// The number after "key=" in the page's line; -1 when missing.
double Value(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return -1;
    const std::string digits = line.substr(at + key.size() + 2);
    return digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) ? -1 : std::stod(digits);
}
long Count(const std::string& line, const std::string& key) { return std::lround(Value(line, key)); }

TEST(BrowserPlay, SmartCutOfAPhoneClipPlaysToItsEnd) {
    if (fixtures::Run("command -v chromium >/dev/null") != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh test installs it)";
    // 1080p at 30 frames a second, High profile, B-frames, a key frame
    // every second, AAC: what a phone writes.
    const fs::path source = fixtures::Make(
        "browser-phone.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=4 "
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                             "-c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -g 30 -bf 3 "
                             "-c:a aac -b:a 128k");
    const fs::path dir = fixtures::TempDir("browser-play");
    std::string log;
    ASSERT_EQ(fixtures::Run(fixtures::Quote(VELMORA_CUT_EXE) + " " + fixtures::Quote(source.string()) +
                                " 0.43 3.61 " + fixtures::Quote((dir / "cut.mp4").string()) + " 2>&1",
                            &log),
              0)
        << log;
    const long frames = std::stol(fixtures::Probe(dir / "cut.mp4", "v:0", "stream=nb_read_frames", true));
    ASSERT_GT(frames, 0);
    const fs::path page = dir / "play.html";
    std::ofstream(page) << kPage;

    const std::string played = PlayInChromium(page, dir);
    ASSERT_NE(played.find("presented="), std::string::npos) << "the clip did not play to its end: " << played;
    // Every frame decoded, and the clip ended where the file does.
    EXPECT_EQ(Count(played, "decoded"), frames) << played;
    EXPECT_NEAR(Value(played, "at"), Value(played, "of"), 1e-3) << played;
    EXPECT_NEAR(Value(played, "of"), std::stod(fixtures::Probe(dir / "cut.mp4", "v:0", "format=duration")), 0.05)
        << played;
    // The counter holds the first frame, presented when the clip is loaded
    // before it plays; whether the browser counts it then, again as playing
    // starts, or not until the first callback is asked for, differs: one
    // frame either way. A frame dropped for being late on a busy machine
    // is the machine's, not the file's.
    const long presented = Count(played, "presented"), dropped = Count(played, "dropped");
    EXPECT_GE(presented + dropped, frames - 1) << played;
    EXPECT_LE(presented, frames + 1) << played;
    fs::remove_all(dir);
}

} // namespace
