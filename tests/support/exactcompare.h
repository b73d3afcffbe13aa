// exactcompare.h - comparison to the last bit: QCOMPARE on floating point is fuzzy, and a
// fuzzy compare cannot tell a float rounding from a double one.
#ifndef QUADSCENE_EXACTCOMPARE_H
#define QUADSCENE_EXACTCOMPARE_H

#include <QString>
#include <QtTest>

// Floats widen to double exactly, so one double comparison serves both types.
#define QCOMPARE_EXACT(actual, expected)                                                           \
    do {                                                                                           \
        const double actual_ = (actual);                                                           \
        const double expected_ = (expected);                                                       \
        if (!(actual_ == expected_))                                                               \
            QFAIL(qPrintable(QString("%1 is %2, expected %3 (%4)")                                 \
                                 .arg(#actual)                                                     \
                                 .arg(actual_, 0, 'g', 17)                                         \
                                 .arg(expected_, 0, 'g', 17)                                       \
                                 .arg(#expected)));                                                \
    } while (0)

#endif
