// libFuzzer entry: random inputs through the real pipeline, compared byte for
// byte with the reference model.

#include "differential.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!rows_match_reference(data, size)) {
        std::abort();
    }
    return 0;
}
