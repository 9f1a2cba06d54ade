// The animation expression evaluator: any text either parses or fails with ExpressionError, and a
// parsed expression evaluates at any time without fault.
#include "fuzz_check.h"

#include "core/animation.h"

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::shared_ptr<const qv::Expression> expression;
    try {
        expression = qv::Expression::parse(text);
    } catch (const qv::ExpressionError&) {
        return 0;
    }
    for (double t :
         {0.0, 0.5, 1.0, -1.0, 1e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        expression->eval(t);
    return 0;
}
