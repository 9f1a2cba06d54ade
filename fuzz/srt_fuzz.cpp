// The SRT reader: any bytes either read or fail with SrtError, and the text written for the cues
// read reads back to the same cues.
#include "fuzz_check.h"

#include "core/captions.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (bool strict : {true, false}) {
        std::vector<qv::Caption> cues;
        try {
            cues = qv::parse_srt_bytes(bytes, strict);
        } catch (const qv::SrtError&) {
            continue;
        }
        const QString text = qv::export_srt(cues);
        try {
            fuzz_require(qv::export_srt(qv::parse_srt(text, true)) == text, "written SRT reads back",
                         text.toStdString());
        } catch (const qv::SrtError& error) {
            fuzz_require(false, "written SRT reads", std::string(error.what()) + "\n" + text.toStdString());
        }
    }
    return 0;
}
