#include "core/message_text.h"

namespace qv {

namespace {

void append_escape(QString& out, char16_t ch) {
    switch (ch) {
    case '\n':
        out += QLatin1String("\\n");
        return;
    case '\r':
        out += QLatin1String("\\r");
        return;
    case '\t':
        out += QLatin1String("\\t");
        return;
    default:
        break;
    }
    if (ch < 0x100)
        out += QStringLiteral("\\x%1").arg(unsigned(ch), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u%1").arg(unsigned(ch), 4, 16, QLatin1Char('0'));
}

bool is_control(char16_t ch) {
    // C0 and C1 controls, DEL, and the line and paragraph separators some terminals break at.
    return ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || ch == 0x2028 || ch == 0x2029;
}

} // namespace

QString shown_text(const QString& text, int limit) {
    int end = text.size();
    if (end > limit) {
        end = limit;
        if (end > 0 && text[end - 1].isHighSurrogate())
            --end; // never split a pair
    }
    QString out;
    out.reserve(end + 16);
    for (int i = 0; i < end; ++i) {
        const char16_t ch = text[i].unicode();
        if (is_control(ch))
            append_escape(out, ch);
        else
            out += text[i];
    }
    if (end < text.size())
        out += QStringLiteral("\u2026 (%1 characters)").arg(text.size());
    return out;
}

} // namespace qv
