/*
 * Builds a complete 24-bit bottom-up BMP in memory from top-first BGR rows, then writes it under a
 * unique name beside the target and renames it into place. Any failure removes both the partial
 * file and the target, then throws with the errno text.
 */
#include "BitmapFile.h"

#include "ErrorTexts.h"
#include "MediaTypes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace media {

namespace {

constexpr std::uint32_t kHeadersSize = 14 + 40;  // BITMAPFILEHEADER + BITMAPINFOHEADER

struct FileCloser { void operator()(std::FILE* f) const { std::fclose(f); } };

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::vector<std::uint8_t> Encode(int width, int height, const std::uint8_t* bgr, std::ptrdiff_t stride) {
    // Each stored row is padded to a multiple of 4 bytes: width 5 gives 15 pixel bytes, and (15 +
    // 3) & ~3 = 16.
    const std::uint32_t rowSize = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(kHeadersSize + imageSize);
    out.push_back('B');
    out.push_back('M');
    Put32(out, kHeadersSize + imageSize);
    Put32(out, 0);  // reserved
    Put32(out, kHeadersSize);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));  // positive: bottom-up rows
    Put16(out, 1);                                   // planes
    Put16(out, 24);
    Put32(out, 0);  // BI_RGB
    Put32(out, imageSize);
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);  // no palette
    Put32(out, 0);
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(width) * 3;
    // The file stores the bottom row first, so the source rows are read from the last one up, and
    // each gets zero padding out to rowSize.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = bgr + y * stride;
        out.insert(out.end(), row, row + rowBytes);
        out.resize(out.size() + (rowSize - rowBytes), 0);
    }
    return out;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& file) {
    // The pid separates processes and the atomic counter separates calls within one process, so
    // concurrent writers get different partial names.
    static std::atomic<unsigned> counter{0};
    return std::filesystem::path(file).concat(".part-" + std::to_string(getpid()) + "-" +
                                              std::to_string(counter++));
}

} // namespace

void WriteBitmapFile(const std::filesystem::path& file, int width, int height, const std::uint8_t* bgr,
                     std::ptrdiff_t stride) {
    const std::vector<std::uint8_t> bytes = Encode(width, height, bgr, stride);
    const std::filesystem::path partial = TemporaryBeside(file);
    std::error_code ec;
    int error = 0;
    {
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(partial.c_str(), "wb"));
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) error = errno;
        // release() hands the stream to fclose here, so its result can be checked and the closer
        // does not close it a second time. A failed close counts as a failed write, because
        // buffered bytes may not have reached the file.
        if (out && std::fclose(out.release()) != 0 && !error) error = errno;
    }
    if (!error) {
        std::filesystem::rename(partial, file, ec);
        if (!ec) return;
        error = ec.value();
    }
    // On any failure both the partial file and whatever stands at file are removed, and errors
    // from the removal are ignored. EIO is reported where errno gave nothing.
    std::filesystem::remove(partial, ec);
    std::filesystem::remove(file, ec);
    throw MediaError("Cannot write the bitmap " + file.string() + ": " +
                     ErrnoText(error ? error : EIO));
}

} // namespace media
