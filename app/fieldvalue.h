// fieldvalue.h - fieldValue: the number a camera panel field's text stands for.
#ifndef QUADSCENE_FIELDVALUE_H
#define QUADSCENE_FIELDVALUE_H

class QString;

// Text that is not a number counts as 0. Qt also accepts "nan", "inf" and overflowing
// exponents; those would leave a camera that draws nothing and cannot be read back, so they
// count as 0 too.
float fieldValue(const QString& text);

#endif
