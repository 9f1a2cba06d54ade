#pragma once

// Builds projects for tests and benchmarks: media records and clip records put exactly where asked,
// bypassing the placement rules, so a case states its timeline directly. Links against the core only.
#include "core/project.h"

namespace qv::test {

// Adds picture rows until there are `pictures` of them, then audio rows until there are `rows` in all.
void add_rows(Project& p, int pictures, int rows);

// Registers a media item of `kind` at a made-up path ("/media/{n}.{kind}"); returns its id.
QString add_test_media(Project& p, const QString& kind, double duration, bool has_audio = false);

// Appends `record` (media, row, times and look as given) under a fresh clip id and returns it.
Clip* put_clip(Project& p, Clip record);
// A plain clip of `media_id` on row `track` over [start, start + duration), playing from `in_point`.
Clip* put_clip(Project& p, const QString& media_id, int track, double start, double duration, double in_point = 0.0);

} // namespace qv::test
