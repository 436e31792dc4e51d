// libFuzzer target: the start-request decoder must never crash, and its error
// texts must stay one line of valid ASCII whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/start_request_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = quorvel::decodeStartRequest(body);
    if (!decoded) {
        for (unsigned char c : decoded.error().message)
            if (c == '\n' || c >= 0x80) std::abort();
        return 0;
    }
    quorvel::applyStartDefaults(*decoded);
    if (decoded->Resolution.empty() || decoded->ZipName.empty() || decoded->Crf == 0) std::abort();
    return 0;
}
