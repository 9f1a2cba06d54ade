#include "core/json.h"

#include <cmath>
#include <stdexcept>

namespace qv {

namespace {

void write_value(const Json& value, JsonStyle style, int depth, std::string& out) {
    const bool indented = style == JsonStyle::Indented;
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<size_t>(level), ' ');
    };
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += indented ? "," : ", ";
            first = false;
            if (indented)
                newline(depth + 1);
            out += Json(it.key()).dump(-1, ' ', true);
            out += ": ";
            write_value(it.value(), style, depth + 1, out);
        }
        if (indented)
            newline(depth);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += indented ? "," : ", ";
            first = false;
            if (indented)
                newline(depth + 1);
            write_value(item, style, depth + 1, out);
        }
        if (indented)
            newline(depth);
        out += ']';
    } else {
        out += value.dump(-1, ' ', true);
    }
}

} // namespace

std::string write_json(const Json& value, JsonStyle style) {
    std::string out;
    out.reserve(4096);
    write_value(value, style, 0, out);
    return out;
}

Json parse_json(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        // nlohmann's message reads "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        std::string message = error.what();
        auto pos = message.find("] ");
        if (pos != std::string::npos)
            message = message.substr(pos + 2);
        throw std::invalid_argument("Invalid JSON: " + message);
    }
}

std::optional<double> json_double(const Json& value) {
    double result;
    if (value.is_number()) {
        result = value.get<double>();
    } else if (value.is_boolean()) {
        result = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_string()) {
        QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        result = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

std::optional<long long> json_int(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    std::optional<double> number = json_double(value);
    if (!number || std::fabs(*number) > 9e15)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

bool json_truthy(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty() && !(value.is_string() && value.get<std::string>().empty());
    return false;
}

QString json_text(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

} // namespace qv
