#pragma once
// FFmpeg's error codes in words, and the checks that throw them as
// MediaError naming the file. Internal to the media layer.

#include <filesystem>
#include <string>

namespace media::av {

// FFmpeg's own text for an error code.
std::string ErrorText(int error);

// The reason for `error` in words for users: a code that means the file
// uses a kind of video or sound that cannot be read speaks to developers, so
// it is said plainly, its own text kept in parentheses unless it names the
// library ("patches welcome").
std::string Reason(int error);

// Throws MediaError when `error` < 0: "<file> is damaged or incomplete:
// <what> it (...)" when the code says the data do not hold together (the
// generic -1 of decoders included), else "<what> <file>: <Reason(error)>".
// `what` is the attempt, as "Cannot decode" or "Cannot seek in".
void Check(int error, const std::string& what, const std::filesystem::path& file);
// Throws MediaError "Cannot write <file>: <text>" when `error` < 0.
void CheckWrite(int error, const std::filesystem::path& file);

} // namespace media::av
