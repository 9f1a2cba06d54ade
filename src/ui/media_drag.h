#pragma once

#include <QString>

namespace qv {

// The drag payload of media from the bin onto the timeline: media ids joined by line feeds.
inline const QString MIME_MEDIA = QStringLiteral("application/x-quorvel-media");

} // namespace qv
