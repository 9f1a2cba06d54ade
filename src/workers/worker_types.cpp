/*
 * Registers the optional values that worker signals carry with Qt's meta-type system, and turns
 * PNG bytes into an image or nothing.
 */
#include "workers/worker_types.h"

namespace qv {

void register_worker_types() {
    // The static initialiser runs once, even if several threads arrive here together.
    static const bool registered = [] {
        qRegisterMetaType<std::optional<qv::ProbeInfo>>("std::optional<qv::ProbeInfo>");
        qRegisterMetaType<std::optional<QImage>>("std::optional<QImage>");
        qRegisterMetaType<std::optional<qv::Waveform>>("std::optional<qv::Waveform>");
        return true;
    }();
    (void)registered;
}

std::optional<QImage> image_from_png(const std::optional<QByteArray>& png) {
    if (!png || png->isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(*png, "PNG");
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace qv
