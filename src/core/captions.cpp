#include "core/captions.h"

namespace qv {

namespace {

QString clean_text(const QString& text) {
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace('\r', '\n');
    while (cleaned.startsWith('\n'))
        cleaned.remove(0, 1);
    while (cleaned.endsWith('\n'))
        cleaned.chop(1);
    return cleaned;
}

} // namespace

Caption Caption::make(double start, double end, const QString& text, const QString& identifier) {
    Caption cue;
    cue.start = std::max(0.0, start);
    cue.end = end;
    if (!(cue.end > cue.start))
        throw SrtError("Caption end must be greater than start");
    cue.text = clean_text(text);
    if (cue.text.trimmed().isEmpty())
        throw SrtError("Caption text cannot be empty");
    cue.identifier = identifier.trimmed();
    return cue;
}

Json Caption::to_dict() const {
    Json record = Json::object();
    record["start"] = start;
    record["end"] = end;
    record["text"] = utf8(text);
    if (!identifier.isEmpty())
        record["identifier"] = utf8(identifier);
    return record;
}

Caption Caption::from_dict(const Json& record) {
    if (!record.is_object())
        throw SrtError("Caption record must be a map");
    for (const char* key : {"start", "end", "text"}) {
        if (!record.contains(key))
            throw SrtError(std::string("Caption record lacks \"") + key + "\"");
    }
    std::optional<double> start = json_double(record["start"]);
    std::optional<double> end = json_double(record["end"]);
    if (!start || !end)
        throw SrtError("Caption times must be numbers");
    QString identifier = record.contains("identifier") ? json_text(record["identifier"]) : QString();
    return make(*start, *end, json_text(record["text"]), identifier);
}

bool operator<(const Caption& a, const Caption& b) {
    if (a.start != b.start)
        return a.start < b.start;
    return a.end < b.end;
}

} // namespace qv
