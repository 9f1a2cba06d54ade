#pragma once

#include "core/json.h"
#include "core/project.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace qv::cli {

// A script step whose arguments do not fit its operation (missing or of the wrong type).
class ApplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The named arguments of one step. Required readers throw ApplyError when the argument is missing or
// has the wrong type; optional readers treat a missing or null argument as absent.
class OpArgs {
public:
    explicit OpArgs(const Json& args) : _args(args) {}

    double number(const char* name) const;
    double number(const char* name, double fallback) const;
    std::optional<double> optional_number(const char* name) const;
    int integer(const char* name) const;
    int integer(const char* name, int fallback) const;
    std::optional<int> optional_integer(const char* name) const;
    bool flag(const char* name) const;
    bool flag(const char* name, bool fallback) const;
    QString text(const char* name) const;
    std::optional<QString> optional_text(const char* name) const;
    QStringList text_list(const char* name) const;
    std::vector<KeyframeValue> values(const char* name) const; // a map of property names to numbers
    Side side(const char* name) const;                         // "left" or "right"
    const Json& map(const char* name) const;                   // a JSON map, as given
    Json map(const char* name, const Json& fallback) const;
    const Json& list(const char* name) const; // a JSON list, as given

private:
    const Json* find(const char* name) const;
    const Json& require(const char* name) const;

    const Json& _args;
};

// One scriptable operation: reads its arguments and returns its result as JSON (absent as null, pairs
// and lists as arrays, a clip as its id).
using OpFunction = Json (*)(Project& project, const OpArgs& args);

struct ApplyOp {
    const char* name;
    OpFunction run;
};

// Every operation `quorvel-cli apply` can run. Later model operations join by adding one row.
const std::vector<ApplyOp>& apply_ops();
const ApplyOp* find_apply_op(const QString& name);

} // namespace qv::cli
