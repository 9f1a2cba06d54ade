#pragma once

#include "core/ffmpeg_tools.h"
#include "core/waveform.h"

#include <QImage>
#include <QMetaType>

#include <optional>

// Values the workers hand to the user-interface thread through queued signals.
Q_DECLARE_METATYPE(std::optional<qv::ProbeInfo>)
Q_DECLARE_METATYPE(std::optional<QImage>)
Q_DECLARE_METATYPE(std::optional<qv::Waveform>)

namespace qv {

// Registers the types above for queued connections; cheap to call again.
void register_worker_types();

// Decodes PNG bytes into an image; absent for no bytes or a picture that does not decode.
std::optional<QImage> image_from_png(const std::optional<QByteArray>& png);

} // namespace qv
