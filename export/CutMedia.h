#pragma once
// How the cut meets the media layer's failures: an object that cannot be
// made, and a MediaError, both become a CutError the user can read.

#include "CutError.h"
#include "MediaTypes.h"

#include <memory>
#include <string>

namespace cut {

// `reference`, or a CutError when the media layer could not provide it.
template <class T>
std::shared_ptr<T> Need(std::shared_ptr<T> reference, const std::string& what) {
    if (!reference) throw CutError("The cut failed: the media layer could not provide " + what + ".");
    return reference;
}

template <class Step>
auto AsCutError(Step step) {
    try {
        return step();
    } catch (const media::MediaError& error) {
        throw CutError(std::string("The cut failed: ") + error.what());
    }
}

} // namespace cut
