#pragma once

#include <QTest>

// Qt Test's QTRY_* macros give up after five seconds. A window, a page and a feed all on one
// loaded two-core machine can take longer than that for a step that works (a page's first
// update, three fixes through a socket), and a step that waits longer only costs time when it
// fails: every QTRY_* without its own limit waits 30 seconds here.
namespace corlune::testing {
inline constexpr int kTryTimeoutMs = 30000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, corlune::testing::kTryTimeoutMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, corlune::testing::kTryTimeoutMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected)                                                               \
    QTRY_COMPARE_WITH_TIMEOUT(expr, expected, corlune::testing::kTryTimeoutMs)
