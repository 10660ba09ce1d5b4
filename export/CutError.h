#pragma once
// What the user is told when a cut cannot be made or fails.

#include <stdexcept>

namespace cut {

class CutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace cut
