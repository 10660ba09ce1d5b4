#pragma once
// How the cut meets the media layer's failures: an object that cannot be
// made, and a MediaError or any other failure, become a CutError the user
// can read.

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

// Any other failure of a step (no thread could be made, no memory) says so
// the same way; a CutError passes as it is.
template <class Step>
auto AsCutError(Step step) {
    try {
        return step();
    } catch (const CutError&) {
        throw;
    } catch (const std::exception& error) {
        throw CutError(std::string("The cut failed: ") + error.what());
    }
}

} // namespace cut
