#pragma once

#include "support/files.h"

#include <QString>

namespace qv::test {

// A 2-point ".cube" LUT that swaps the colour channels (red <- green <- blue <- red): any picture
// with colour looks plainly different through it.
inline QString write_swap_lut(const QString& path) {
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(g) + ' ' + QByteArray::number(b) + ' ' + QByteArray::number(r) + '\n';
    write_file(path, text);
    return path;
}

} // namespace qv::test
