// The ".cube" reader: any bytes either give a complete table or fail with LutError.
#include "fuzz_check.h"

#include "core/filters.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try {
        const qv::filters::CubeInfo info = qv::filters::read_cube_bytes(bytes, QStringLiteral("fuzz.cube"));
        const size_t n = static_cast<size_t>(info.size);
        fuzz_require(info.rows.size() == n * n * n, "a table holds size cubed rows");
    } catch (const qv::LutError&) {
    }
    return 0;
}
