/*
 * Words the messages a user sees when a file cannot be imported or opened, from its path and an
 * error text raised elsewhere. The message builders first ask unread_file_text whether the file
 * itself is the cause, and only then sort the error by its wording. Reasons travel as fragments
 * without a full stop; sentence() closes them once they are complete. File names pass through
 * shown_text, so control characters in them appear as visible escapes and overlong names are cut.
 */
#include "core/message_text.h"

#include <QDir>
#include <QFileInfo>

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

// `limit` counts UTF-16 units of the input; escapes can make the result longer than that.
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
    // Added only when something was cut; the number is the length of the whole text, not of the
    // part left out.
    if (end < text.size())
        out += QStringLiteral("\u2026 (%1 characters)").arg(text.size());
    return out;
}

} // namespace qv

namespace qv {

namespace {

// Closes a sentence that does not already end in a full stop.
QString sentence(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

// Model and reader messages begin as sentences; after a colon they continue one.
QString continued(QString text) {
    // The second letter must be lower case, so "Cannot" becomes "cannot" while "FFmpeg" and "JSON"
    // keep their capitals.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower())
        text[0] = text[0].toLower();
    return text;
}

QString with_detail(const QString& said, const QString& detail) {
    return detail.isEmpty() ? said : said + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// The system's reason from a read failure ("Cannot read {path}: {reason}"), or nothing.
QString read_failure(const QString& error, const QString& path) {
    if (!error.startsWith(QLatin1String("Cannot read ")))
        return {};
    // tool_detail drops everything through the path, so "Cannot read /a/b.mp4: Permission denied"
    // leaves just "Permission denied" in the brackets.
    return QStringLiteral("it could not be read (%1)").arg(tool_detail(error, path));
}

// What kept the file from being read at all, as a sentence; empty when it was read.
QString unread_file_text(const QString& path, const QString& error) {
    // Looks at the file as it is now, and what it finds takes precedence over the error text.
    if (const QString problem = file_problem(path); !problem.isEmpty())
        return sentence(problem);
    if (const QString unread = read_failure(error, path); !unread.isEmpty())
        return sentence(unread);
    return {};
}

} // namespace

QString quoted_name(const QString& path) {
    return QStringLiteral("\u201c%1\u201d").arg(shown_text(QFileInfo(path).fileName()));
}

// The order matters: a missing file also reports size 0 and would otherwise be called empty, and a
// folder's size says nothing about content.
QString file_problem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist");
    if (info.isDir())
        return QStringLiteral("it is a folder, not a file");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    return {};
}

// Returns what follows the first "path: " in the text, or the whole trimmed text when the path is
// not named.
QString tool_detail(const QString& text, const QString& path) {
    QString detail = text.trimmed();
    const QString native = QDir::toNativeSeparators(path);
    // The forms in which a message may name the path: with a file: prefix, with control characters
    // escaped, with native separators, and as given.
    for (const QString& named : {QStringLiteral("file:") + path, shown_text(native), native, path}) {
        const QString prefix = named + QStringLiteral(": ");
        const int at = detail.indexOf(prefix);
        // With an empty path the prefix would be a bare ": " and cut the text at its first colon.
        if (!named.isEmpty() && at >= 0) {
            detail = detail.mid(at + prefix.size());
            break;
        }
    }
    return detail.trimmed();
}

QString unreadable_media_text(const QString& path, const QString& error) {
    if (const QString unread = unread_file_text(path, error); !unread.isEmpty())
        return unread;
    // Errors are told apart by their wording, so these literals must stay in step with the code
    // that raises them.
    if (error.startsWith(QLatin1String("ffprobe did not finish")))
        return sentence(with_detail(QStringLiteral("FFmpeg took too long to read it"), error));
    if (error == QLatin1String("ffprobe not found"))
        return QStringLiteral("FFmpeg's ffprobe program was not found.");
    return sentence(with_detail(QStringLiteral("it is not a video, audio or image file FFmpeg can read"),
                                tool_detail(error, path)));
}

QString import_failed_text(const QString& path, const QString& error) {
    return QStringLiteral("Couldn't import %1: ").arg(quoted_name(path)) + unreadable_media_text(path, error);
}

QString open_failed_text(const QString& path, const QString& error) {
    const QString head = QStringLiteral("The project %1 was not opened: ").arg(quoted_name(path));
    if (const QString unread = unread_file_text(path, error); !unread.isEmpty())
        return head + unread;
    // "Invalid JSON" is how the messages of parse_json begin; the full error, with line and
    // column, is kept in the brackets.
    if (error.startsWith(QLatin1String("Invalid JSON")) || error.startsWith(QLatin1String("A project file must")))
        return head + sentence(with_detail(QStringLiteral("it is not a Quorvel Video project file"), error));
    return head + sentence(continued(tool_detail(error, path)));
}

QString captions_failed_text(const QString& path, const QString& error) {
    const QString head = QStringLiteral("Couldn't import captions from %1: ").arg(quoted_name(path));
    if (const QString unread = unread_file_text(path, error); !unread.isEmpty())
        return head + unread;
    // No error text means the file was read but yielded no captions.
    if (error.isEmpty())
        return head + QStringLiteral("it holds no captions.");
    return head + sentence(tool_detail(error, path));
}

} // namespace qv
