#pragma once

#include <cmath>
#include <limits>

#include <QJsonValue>

// A whole JSON number as int, as the pages' numbers are read; booleans, texts, fractions,
// numbers out of range and anything else count as 0.
inline int wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) {
        return 0;
    }
    const double d = value.toDouble();
    if (std::floor(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(d);
}
