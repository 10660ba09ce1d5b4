// The whole program the way a user meets it: build/Velmora in a real X
// server, driven by real key and mouse events through xdotool.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// A child process, killed when it goes out of scope.
class Process {
public:
    Process(std::vector<std::string> args, const std::vector<std::string>& extraEnv, const fs::path& log) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e) env_.emplace_back(*e);
        for (const auto& e : extraEnv) env_.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // True when the process ended within `limit`.
    bool WaitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return exited_ = true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    bool exited_ = false;
    std::vector<std::string> env_;
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The first line `fd` gives within `limit`, without its newline; empty when
// none came.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0) return {};
        char c = 0;
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

class RealWindow : public ::testing::Test {
protected:
    // Xvfb picks a display no other server holds and says which once it
    // accepts clients (-displayfd).
    void SetUp() override {
        dir_ = fixtures::TempDir("real-window");
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        fcntl(ready[1], F_SETFD, 0);  // Xvfb's end stays open in Xvfb
        xvfb_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, dir_ / "xvfb.log");
        close(ready[1]);
        const std::string number = xvfb_->Started() ? ReadLine(ready[0], 120s) : "";
        close(ready[0]);
        ASSERT_TRUE(xvfb_->Started()) << "Xvfb is not installed";
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
    }

    // Runs xdotool on our display; returns what it printed.
    std::string X(const std::string& args) {
        std::string out;
        fixtures::Run("DISPLAY=" + display_ + " timeout 20 xdotool " + args + " 2>/dev/null", &out);
        return Trimmed(out);
    }

    // The id of the first window whose name matches `pattern`, waiting for it.
    std::string WaitForWindow(const std::string& pattern) {
        std::string id;
        Eventually([&] {
            id = X("search --onlyvisible --name " + fixtures::Quote(pattern));
            id = id.substr(0, id.find('\n'));
            return !id.empty();
        }, 60s);
        return id;
    }

    bool WaitUntilGone(const std::string& pattern) {
        return Eventually([&] { return X("search --onlyvisible --name " + fixtures::Quote(pattern)).empty(); }, 60s);
    }

    // Gives `window` the keyboard; xdotool returns once the server says so,
    // and the program sees the focus before any key sent after it.
    void Focus(const std::string& window) { X("windowfocus --sync " + window); }

    // How many windows of `app` are on screen: a menu that opens adds one.
    int VisibleWindows(const Process& app) {
        const std::string ids = X("search --onlyvisible --pid " + std::to_string(app.Pid()));
        return ids.empty() ? 0 : int(std::count(ids.begin(), ids.end(), '\n')) + 1;
    }

    // Alt+F, and once the File menu is up, `item`'s letter.
    void FileMenu(const Process& app, const std::string& window, const std::string& item) {
        Focus(window);
        const int before = VisibleWindows(app);
        X("key --clearmodifiers alt+f");
        ASSERT_TRUE(Eventually([&] { return VisibleWindows(app) > before; }, 60s)) << "the File menu did not open";
        X("key " + item);
    }

    void TypePathIntoDialog(const std::string& dialogPattern, const fs::path& path) {
        const std::string dialog = WaitForWindow(dialogPattern);
        ASSERT_FALSE(dialog.empty()) << "no dialog matching " << dialogPattern;
        // Qt's file dialog fills its name completer on a thread of its own:
        // a list that pops up late over the typed name takes the Return, so
        // a dialog still up is given the name again.
        const auto gone = [&] { return X("search --onlyvisible --name " + fixtures::Quote(dialogPattern)).empty(); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            Focus(dialog);
            X("key --clearmodifiers ctrl+a");
            X("type --delay 5 " + fixtures::Quote(path.string()));
            X("key Return");
            if (Eventually(gone, 20s)) return;
        }
        FAIL() << "the dialog did not take " << path;
    }

    fs::path dir_;
    std::string display_;
    std::unique_ptr<Process> xvfb_;
};

std::vector<std::uint8_t> BitmapRgb24(const fs::path& bitmap) {
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -loglevel error -i " + fixtures::Quote(bitmap.string()) +
                      " -f rawvideo -pix_fmt rgb24 -",
                  &bytes);
    return {bytes.begin(), bytes.end()};
}

TEST_F(RealWindow, OpenMarkAndCutWithKeysAndMouse) {
    const fs::path source = fixtures::Make(
        "e2e.avi", "-f lavfi -i testsrc2=s=320x240:r=25:d=10 -f lavfi -i sine=f=440:r=44100:d=10 "
                   "-c:v mpeg4 -q:v 3 -g 50 -c:a libmp3lame -ac 2");
    const fs::path appDir = fs::path(VELMORA_EXE).parent_path();
    const fs::path frame1 = appDir / "Frame1.bmp", frame2 = appDir / "Frame2.bmp";
    fs::remove(frame1);
    fs::remove(frame2);
    const fs::path output = dir_ / "segment.avi";

    Process app({VELMORA_EXE}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"},
                dir_ / "velmora.log");
    ASSERT_TRUE(app.Started());
    const std::string window = WaitForWindow("^Velmora$");
    ASSERT_FALSE(window.empty()) << "the main window did not appear";

    // File > Open through the menu's accelerators, then a typed path.
    ASSERT_NO_FATAL_FAILURE(FileMenu(app, window, "o"));
    ASSERT_NO_FATAL_FAILURE(TypePathIntoDialog("^Open", source));
    ASSERT_TRUE(Eventually([&] { return X("getwindowname " + window) == "Velmora - " + source.string(); }, 60s))
        << "caption: " << X("getwindowname " + window);

    // The slider has the focus: two steps right and F5, three more and F6.
    Focus(window);
    X("key --delay 80 Right Right F5 Right Right Right F6");
    const auto start = fixtures::ReferenceFrameRgb24(source, 2, 360, 270);
    const auto end = fixtures::ReferenceFrameRgb24(source, 5, 360, 270);
    EXPECT_TRUE(Eventually([&] {
        return fixtures::MeanAbsDiff(BitmapRgb24(frame1), start) < 6 && fixtures::MeanAbsDiff(BitmapRgb24(frame2), end) < 6;
    }, 60s)) << "the previews do not show seconds 2 and 5";

    // "Cut" with the mouse: the button sits 440 px below the top of the client
    // area, which starts below the menu bar.
    const std::string geometry = X("getwindowgeometry --shell " + window);
    const int height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
    const int menuBar = height - 504;
    X("mousemove --window " + window + " " + std::to_string(358 + 37) + " " + std::to_string(menuBar + 440 + 12));
    X("click 1");
    ASSERT_NO_FATAL_FAILURE(TypePathIntoDialog("^Save", output));
    // The output takes its name only once it is complete.
    ASSERT_TRUE(Eventually([&] { return fs::exists(output); }, 240s)) << "no output file";
    EXPECT_EQ(fixtures::Probe(output, "v:0", "stream=nb_read_frames", true), "75");
    EXPECT_EQ(fixtures::Probe(output, "a:0", "stream=nb_read_packets", false).empty(), false);
    std::string samples;
    fixtures::Run("ffmpeg -nostdin -loglevel error -i " + fixtures::Quote(output.string()) +
                      " -map 0:a:0 -f s16le -",
                  &samples);
    EXPECT_EQ(samples.size(), 3u * 44100u * 2u * 2u);
    EXPECT_LT(fixtures::MeanAbsDiff(fixtures::ReferenceFrameRgb24(output, 0, 360, 270), start), 6);

    // File > Exit ends the program.
    ASSERT_NO_FATAL_FAILURE(FileMenu(app, window, "x"));
    EXPECT_TRUE(app.WaitForExit(60s)) << "the program did not end on File > Exit";
}

// What the X server shows in a w x h rectangle at screen position x, y, as
// packed RGB24 rows, through the command line's screen grabber.
std::vector<std::uint8_t> ScreenRgb24(const std::string& display, int x, int y, int w, int h) {
    std::string bytes;
    fixtures::Run("ffmpeg -nostdin -loglevel error -f x11grab -video_size " + std::to_string(w) + "x" +
                      std::to_string(h) + " -i " + display + "+" + std::to_string(x) + "," + std::to_string(y) +
                      " -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
                  &bytes);
    return {bytes.begin(), bytes.end()};
}

// The smallest mean difference between `picture` (pw x ph) and any place of
// `band` (bw x bh), sampled every 4th pixel each way.
double BestMatch(const std::vector<std::uint8_t>& band, int bw, int bh, const std::vector<std::uint8_t>& picture,
                 int pw, int ph) {
    // Byte c of pixel (x, y) in a picture `width` pixels wide.
    const auto byteAt = [](int x, int y, int width, int c) {
        return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c);
    };
    double best = 255;
    if (band.size() != byteAt(0, bh, bw, 0) || picture.size() != byteAt(0, ph, pw, 0)) return best;
    for (int top = 0; top + ph <= bh; ++top)
        for (int left = 0; left + pw <= bw; ++left) {
            long sum = 0, count = 0;
            for (int y = 0; y < ph; y += 4)
                for (int x = 0; x < pw; x += 4)
                    for (int c = 0; c < 3; ++c, ++count)
                        sum += std::abs(int(band[byteAt(left + x, top + y, bw, c)]) -
                                        int(picture[byteAt(x, y, pw, c)]));
            best = std::min(best, double(sum) / double(count));
        }
    return best;
}

// The picture under the slider after a burst of keys, the line under the
// slider after a cut, and Esc stopping a cut with the target left as it was.
TEST_F(RealWindow, PictureUnderTheSliderSavedLineAndEscDuringACut) {
    const fs::path source = fixtures::Make(
        "e2e-long.avi", "-f lavfi -i testsrc2=s=320x240:r=25:d=40 -c:v mpeg4 -q:v 5 -g 250 -an");
    Process app({VELMORA_EXE, source.string()},
                {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"}, dir_ / "velmora.log");
    ASSERT_TRUE(app.Started());
    const std::string window = WaitForWindow("^Velmora - ");
    ASSERT_FALSE(window.empty()) << "the main window did not open the file";
    X("windowfocus --sync " + window);
    std::this_thread::sleep_for(300ms);
    const std::string geometry = X("getwindowgeometry --shell " + window);
    const auto field = [&](const std::string& name) {
        return std::stoi(geometry.substr(geometry.find(name + "=") + name.size() + 1));
    };
    const int left = field("X"), top = field("Y") + field("HEIGHT") - 504;  // the client area's corner

    // Seven presses in a burst: the picture of second 7 stands above the
    // slider, 160 x 120 for this 4:3 file.
    const auto seven = fixtures::ReferenceFrameRgb24(source, 7, 160, 120);
    const auto three = fixtures::ReferenceFrameRgb24(source, 3, 160, 120);
    X("key --delay 40 Right Right Right Right Right Right Right");
    // It goes again once the slider rests: the screen is taken for a while
    // first, and looked at afterwards.
    std::vector<std::vector<std::uint8_t>> bands;
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) bands.push_back(ScreenRgb24(display_, left, top + 200, 792, 160));
    double atSeven = 255, atThree = 255;
    for (const auto& band : bands) {
        const double match = BestMatch(band, 792, 160, seven, 160, 120);
        if (match < atSeven) {
            atSeven = match;
            atThree = BestMatch(band, 792, 160, three, 160, 120);
        }
    }
    EXPECT_LT(atSeven, 8) << "no picture of second 7 above the slider";
    EXPECT_LT(atSeven, atThree) << "the picture above the slider is not of second 7";
    // Gone once the slider rests.
    EXPECT_TRUE(Eventually([&] { return BestMatch(ScreenRgb24(display_, left, top + 200, 792, 160), 792, 160, seven, 160, 120) > 20; }, 30s));

    // Marks 7-9 and a cut; the line under the slider changes when it is
    // saved, and comes back when a key is pressed.
    X("key --delay 80 F5 Right Right F6");
    const auto line = [&] { return ScreenRgb24(display_, left + 20, top + 421, 755, 14); };
    std::vector<std::uint8_t> marked;
    ASSERT_TRUE(Eventually([&] { return (marked = line()).size() == 755u * 14 * 3; }, 10s));
    const fs::path saved = dir_ / "saved.avi";
    X("mousemove --window " + window + " " + std::to_string(358 + 37) + " " +
      std::to_string(field("HEIGHT") - 504 + 440 + 12));
    X("click 1");
    ASSERT_NO_FATAL_FAILURE(TypePathIntoDialog("^Save", saved));
    ASSERT_TRUE(Eventually([&] { return fixtures::Probe(saved, "v:0", "stream=nb_read_frames", true) == "50"; }, 120s));
    EXPECT_TRUE(Eventually([&] { return fixtures::MeanAbsDiff(line(), marked) > 0.5; }, 30s))
        << "the line under the slider did not change after the cut";
    X("windowfocus --sync " + window);
    X("key shift");
    EXPECT_TRUE(Eventually([&] { return fixtures::MeanAbsDiff(line(), marked) < 0.01; }, 30s))
        << "the line under the slider did not go back to the marks after a key press";

    // A long cut over an existing file, asked about and allowed, then
    // stopped with Esc at once: once the program has ended (Exit waits for
    // the cut), the file is as it was.
    X("key --delay 80 Home F5 End F6");
    const fs::path kept = dir_ / "kept.avi";
    { std::ofstream(kept) << "an earlier cut"; }
    X("click 1");
    ASSERT_NO_FATAL_FAILURE(TypePathIntoDialog("^Save", kept));
    // The question's caption is the program's title alone.
    const std::string question = WaitForWindow("^Velmora$");
    ASSERT_FALSE(question.empty()) << "no question before kept.avi is replaced";
    Focus(question);
    X("key y");
    ASSERT_TRUE(WaitUntilGone("^Velmora$")) << "the question did not take Yes";
    X("windowfocus --sync " + window);
    X("key Escape");
    X("key --clearmodifiers alt+f");
    std::this_thread::sleep_for(300ms);
    X("key x");
    EXPECT_TRUE(app.WaitForExit(120s)) << "the program did not end after the stopped cut";
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier cut");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.path().extension() != ".log";
    EXPECT_EQ(files, 2u) << "a partial output was left behind";
}

TEST_F(RealWindow, OpensTheFileNamedOnTheCommandLine) {
    const fs::path source = fixtures::Make(
        "e2e-argument.mp4", "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -c:v libx264 -pix_fmt yuv420p -g 50");
    const fs::path frame1 = fs::path(VELMORA_EXE).parent_path() / "Frame1.bmp";
    fs::remove(frame1);

    Process app({VELMORA_EXE, source.string(), "--extra", "more.avi"},
                {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"}, dir_ / "velmora.log");
    ASSERT_TRUE(app.Started());
    const std::string window = WaitForWindow("^Velmora - ");
    ASSERT_FALSE(window.empty()) << "the main window did not open the file";
    EXPECT_EQ(X("getwindowname " + window), "Velmora - " + source.string());
    const auto first = fixtures::ReferenceFrameRgb24(source, 0, 360, 270);
    EXPECT_TRUE(Eventually([&] { return fixtures::MeanAbsDiff(BitmapRgb24(frame1), first) < 6; }, 60s))
        << "the previews do not show the first frame";

    std::string log;
    fixtures::Run("cat " + fixtures::Quote((dir_ / "velmora.log").string()), &log);
    EXPECT_NE(log.find("Velmora: extra arguments ignored: --extra more.avi"), std::string::npos) << log;

    ASSERT_NO_FATAL_FAILURE(FileMenu(app, window, "x"));
    EXPECT_TRUE(app.WaitForExit(60s)) << "the program did not end on File > Exit";
}

} // namespace
