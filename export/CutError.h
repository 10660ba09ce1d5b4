#pragma once
// What the user is told when a cut cannot be made or fails.

#include <stdexcept>

namespace cut {

class CutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller asked the running cut to stop (CutProgress::StopRequested):
// the output was not written.
class CutStopped : public CutError {
public:
    CutStopped() : CutError("The cut was stopped") {}
};

} // namespace cut
