#pragma once

namespace zavrin {

// How a relay pump moves bytes. Splice is the product's way; Copy exists so that tests and the
// benchmark can run the buffer path, which a pipe shortage or a socket that cannot splice falls
// back to, on purpose.
enum class RelayMode {
    Splice, // zero-copy where possible
    Copy,   // always through the buffer
};

} // namespace zavrin
