// trackersetup.h - the bytes the scene view sends the tracker at start-up, as tests expect them.
#ifndef QUADSCENE_TRACKERSETUP_H
#define QUADSCENE_TRACKERSETUP_H

#include <QByteArray>

inline QByteArray trackerSetUpBytes() {
    return QByteArrayLiteral("u1\r"
                             "f1\r"
                             "o1,2,4,6,10\r"
                             "\x12"
                             "1\r"
                             "r1\r"
                             "a1,0,0,0,20,0,0,0,20,0\r");
}

#endif
